// The segment list: the engine's model of one message while it is worked on. Each segment stands
// for one stretch of the message, in message order; most name a work file that holds the stretch
// decoded, boundary lines and part headers carry their text themselves. The header pass starts
// the list, the body split and the TNEF splitter append to it, the zip stages insert into it, the
// scan and the rules mark segments, and the rebuild writes the message anew from it.
#pragma once

#include <cstdint>
#include <list>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace engine {

struct MessageContext;

// What a stretch is.
enum class SegmentType : std::int32_t {
    ClaimedFile = 1,      // the claimed message file; file is its path in the queue directory
    Header = 2,           // the message header: the header file <work dir>/<digits>.HDR
    TextPart = 3,         // single body, or first part of a multipart that is no attachment
    Uuencoded = 4,        // always a pair: the decoded file, then the "begin" line's name as text
    ClosingBoundary = 5,  // a closing boundary line; text holds the line and its line end(s)
    PartHeader = 6,       // a MIME part header; text holds its lines, each followed by LF
    PartBody = 7,         // a MIME part body: an attachment or a further text part
    TnefHead = 10,        // a TNEF file up to its first attachment attribute
    TnefAttributes = 11,  // one TNEF attachment's attributes up to its data's length field
    TnefData = 12,        // one TNEF attachment's data
    TnefChecksum = 13,    // the checksum behind that data
    TnefRest = 14,        // the rest of the TNEF file after its last attachment
};

// How the rebuild writes the stretch back.
enum class SegmentKind : std::int32_t {
    Copy = 0,                  // unchanged
    Base64 = 1,                // base64-encoded
    QuotedPrintable = 2,       // quoted-printable (uuencoded with the uue flag): a single body
    Uuencode = 3,              // a uuencoded attachment, uuencoded again
    PartQuotedPrintable = 4,   // as QuotedPrintable, for a MIME part that declared it
};

enum class SegmentStatus : std::int32_t {
    Removed = 0,  // infected and not cleaned, deleted, forbidden, or the header of a removed part
    Present = 1,  // as it came
    Cleaned = 2,  // cleaned by the on-access scanner
};

// Size and modification time of a work file.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file; none when it is not one (or is gone).
std::optional<FileStamp> file_stamp(const std::string& path);
// The same from a status already taken (of the file's descriptor, say).
std::optional<FileStamp> file_stamp(const struct stat& status);

// The stamps that the writers of work files took as they closed them, by path.
using WrittenStamps = std::unordered_map<std::string, FileStamp>;

struct Segment {
    // Where the stretch is held: its work file (or the claimed file), or, for a stretch that
    // carries it itself (carries_text), its text. The other of the two is empty.
    std::string file;
    std::string text;
    // The stretch of the claimed file the segment stands for, as byte offsets [begin, end); -1
    // for a segment that stands for none (inserted parts, TNEF pieces, the name of a uuencoded
    // pair). The rebuild copies an unchanged stretch from there byte for byte.
    std::int64_t source_begin = -1;
    std::int64_t source_end = -1;
    // The work file (or the claimed file) as the split left it; one that differs from it was
    // changed since.
    std::optional<FileStamp> as_split;
    SegmentType type = SegmentType::ClaimedFile;
    SegmentKind kind = SegmentKind::Copy;
    bool is_attachment = false;                // scanned, matched and warned about
    std::optional<std::string> display_name;   // the name it is reported and zipped under
    // The display names of the other forms in which readers may read its name (a repeated
    // parameter, the RFC 2231 value beside a plain one, the text past a NUL): the name rules
    // check each of them too.
    std::vector<std::string> name_forms;
    SegmentStatus status = SegmentStatus::Present;
    bool html = false;                         // a text part that is HTML or is scanned as a body
    bool tnef = false;                         // the file is a TNEF file split into types 10-14
    bool uue = false;                          // came as x-uue and is written back uuencoded
    // The mail makes it an attachment (a name, even one that leaves nothing usable, an
    // attachment disposition, a type that is no text, a uuencoded block, a body no boundary
    // could split): the inventory counts it whatever its display name shows.
    bool declared = false;
    // A part's media type, lower case and without parameters ("text/plain" where the mail names
    // none): the text part's and each MIME part body's. Empty for other segments and for stretches
    // that are no MIME part (a uuencoded block, the text behind one, a body no boundary split).
    std::string media_type;
    // A part of a message enclosed in another (message/rfc822 and its kind): what was forwarded,
    // no text of this message's own.
    bool enclosed = false;
    // A text in a charset of 16 or 32 bits (UTF-16, UTF-32, UCS-2, UCS-4), to which no ASCII
    // can be added.
    bool wide_charset = false;
    // The first part of a multipart/related: the body the other parts illustrate (the HTML of
    // a mail with inline pictures).
    bool related_root = false;
};

// A boundary line, a part header and the name of a uuencoded block carry their text themselves;
// every other stretch is held in a file.
inline bool carries_text(SegmentType type, bool is_attachment) {
    return type == SegmentType::ClosingBoundary || type == SegmentType::PartHeader ||
           (type == SegmentType::Uuencoded && !is_attachment);
}
inline bool carries_text(const Segment& s) { return carries_text(s.type, s.is_attachment); }

inline constexpr std::string_view kPlainText = "text/plain";
inline constexpr std::string_view kHtmlText = "text/html";

// Only the message's own body text takes a disclaimer: plain text and HTML, each in its own
// form, that is no attachment (named, or marked so), no part of an enclosed message and in no
// charset of 16 or 32 bits.
inline bool is_html_text(const Segment& s) { return s.media_type == kHtmlText; }
inline bool takes_disclaimer(const Segment& s) {
    return (s.media_type == kPlainText || is_html_text(s)) && !s.declared && !s.enclosed &&
           !s.wide_charset;
}

// Byte positions in the claimed file where the disclaimer may be spliced into the unchanged
// message, each with the html flag of the text it follows.
struct SpliceOffsets {
    std::int64_t first = 0;
    bool first_html = false;
    std::int64_t second = 0;
    bool second_html = false;
    bool html_pending = false;  // an HTML part was added; the next closing line takes the offset
    bool pending_related = false;  // it is the root of a multipart/related: its delimiter too
    bool first_qp = false;      // the text at an offset is quoted-printable
    bool second_qp = false;
    bool pending_qp = false;
};

// A segment could not be had; the queue pass reports the module and ends the run.
struct SegmentAllocationFailure : std::bad_alloc {
    explicit SegmentAllocationFailure(const char* module) : module(module) {}
    const char* what() const noexcept override { return "segment allocation failed"; }
    const char* module;  // "addstm" or "addstmx"
};

class SegmentList {
public:
    using iterator = std::list<Segment>::iterator;
    using const_iterator = std::list<Segment>::const_iterator;

    SegmentList() = default;
    SegmentList(const SegmentList&) = delete;
    SegmentList& operator=(const SegmentList&) = delete;
    // The nodes move with the list, so the cursor stays on its segment (or at the end).
    SegmentList(SegmentList&& other) noexcept { *this = std::move(other); }
    SegmentList& operator=(SegmentList&& other) noexcept;

    // Appends behind the last segment and points the cursor at it.
    Segment& append(Segment segment);
    // Links the segment directly behind the cursor and points the cursor at it.
    Segment& insert_after_cursor(Segment segment);

    // The current segment of the walks; end() when the list is empty.
    iterator cursor() { return cursor_; }
    void set_cursor(iterator at) { cursor_ = at; }

    iterator begin() { return segments_.begin(); }
    iterator end() { return segments_.end(); }
    const_iterator begin() const { return segments_.begin(); }
    const_iterator end() const { return segments_.end(); }
    bool empty() const { return segments_.empty(); }
    std::size_t size() const { return segments_.size(); }

    // The first segment of a type, or nullptr.
    Segment* first_of(SegmentType type);

    const SpliceOffsets& splice() const { return splice_; }
    // The splice offsets of the whole list, once the split is done: where the text of a plain
    // text part ends (`text_parts_end` is false for the empty text part of a body that is one
    // attachment), and where the closing line behind an HTML part begins (or the delimiter
    // behind the HTML root of a multipart/related).
    void find_splice_offsets(bool text_parts_end);
    // The body split starts every message with both offsets at 0.
    void reset_splice_offsets() {
        splice_.first = splice_.second = 0;
        splice_.first_html = splice_.second_html = false;
        splice_.first_qp = splice_.second_qp = false;
    }

    // Frees every segment; the cursor points nowhere.
    void clear();

    // Where the body being split began in the claimed file: the single body, or the body of the
    // part whose header came last. A text part's stretch begins there.
    void note_body_begin(std::int64_t at) { body_begin_ = at; }
    std::int64_t body_begin() const { return body_begin_; }

private:
    void take_offset(std::int64_t line_position, bool html, bool qp);

    std::list<Segment> segments_;
    iterator cursor_ = segments_.end();
    SpliceOffsets splice_;
    std::int64_t body_begin_ = 0;
};

// Appends a segment (status present) with the body split's tnef and uue flags and its line
// position; `file_or_text` is its file, or its text where it carries one. Without a display
// name, an html segment is named after its file: the quarantine
// name with its extension replaced by ".HTM" (appended when it has none). A part's media type
// comes along, as the splice offsets depend on it.
Segment& add_segment(MessageContext& msg, std::string_view file_or_text, SegmentType type,
                     SegmentKind kind, bool is_attachment,
                     std::optional<std::string_view> display_name, bool html,
                     std::string_view media_type = {});

// Inserts a segment (status present, html, tnef and uue clear) behind the cursor; used once the
// body split is complete.
Segment& insert_segment_after(MessageContext& msg, std::string_view file_or_text, SegmentType type,
                              SegmentKind kind, bool is_attachment,
                              std::optional<std::string_view> display_name);

// As the body split starts on the claimed file (positioned behind the header's empty line):
// the header's stretch ends there and the body begins there.
void open_body_stretch(MessageContext& msg);

// Once the body split is done: a stretch whose end the split left open ends where the next
// stretch begins (the last at the end of the claimed file), and the claimed file and every work
// file of a text or MIME part, and of a uuencoded attachment, get their stamps: a work file the
// split wrote the one it took as it closed the file (in `written`), any other the one a stat
// gives now. Then the splice offsets are found.
void close_source_stretches(MessageContext& msg, const WrittenStamps& written = {});

// The stretches follow each other in list order without overlapping (a uuencoded block inside
// the preamble a split keeps makes them overlap), so that leaving one out leaves out nothing of
// another.
bool stretches_in_order(const SegmentList& segments);

// The display name an html segment gets from its path when it is given none.
std::string html_display_name(std::string_view path);

// A generic part: one the split named after its part file ("<digits>.ATT") because the mail gave
// it neither a name nor anything else that makes it an attachment (a further text part). Every
// stage that counts attachments counts these alike.
bool is_generic_part(const Segment& s);

}  // namespace engine
