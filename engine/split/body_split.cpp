#include "engine/split/body_split.h"

#include <algorithm>
#include <array>
#include <utility>
#include <limits>
#include <optional>
#include <string>

#include "engine/mime/boundaries.h"
#include "engine/mime/content_parsers.h"
#include "engine/mime/header_reader.h"
#include "engine/base/keep_claimed.h"
#include "engine/mailgen/file_codecs.h"
#include "engine/mailgen/uuencode.h"
#include "engine/mime/media_types.h"
#include "engine/mime/part_fields.h"
#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/split/split_output.h"
#include "engine/base/strings.h"
#include "engine/tnef/tnef_split.h"
#include "engine/split/uuencode_blocks.h"
#include "engine/base/work_names.h"
#include "platform/files.h"
#include "platform/names.h"

namespace engine {

namespace {

using platform::TextStream;

constexpr std::string_view kPartFileExtension = ".ATT";
constexpr std::string_view kHtmlExtension = ".HTM";
constexpr std::string_view kAttachmentReport = "Attachment: %s (%s)\n";
constexpr std::string_view kEndLine = "end";
constexpr std::string_view kRawReading =
    "A body whose transfer encoding a reader may not apply is scanned raw as well";
constexpr std::string_view kEnclosedBody =
    "The body of an enclosed message is scanned as its header says as well";
constexpr std::string_view kEnclosedMessage =
    "An enclosed message with a header that ends without an empty line is scanned with one as well";
constexpr std::string_view kDecodedPreamble =
    "A multipart without a part is scanned decoded as its transfer encoding says as well";
// Bytes the uuencode decoder writes at a time; a data line gives at most 63.
constexpr std::size_t kUuDecodeBuffer = 4096;

// A type whose body python's email reads as a message of its own: every message type but the
// delivery report (blocks of fields, no body).
bool reads_as_enclosed_message(std::string_view type) {
    return platform::istarts_with(type, "message/") &&
           !platform::istarts_with(type, "message/delivery-status");
}

SegmentKind segment_kind(PartEncoding encoding) {
    switch (encoding) {
    case PartEncoding::raw: break;
    case PartEncoding::base64: return SegmentKind::Base64;
    case PartEncoding::quoted_printable: return SegmentKind::PartQuotedPrintable;
    }
    return SegmentKind::Copy;
}

LineDecoding line_decoding(PartEncoding encoding, bool uue) {
    switch (encoding) {
    case PartEncoding::raw: break;
    case PartEncoding::base64: return LineDecoding::base64;
    case PartEncoding::quoted_printable:
        return uue ? LineDecoding::uuencode : LineDecoding::quoted_printable;
    }
    return LineDecoding::raw;
}

// How a single body is encoded, and the kind its segment gets.
PartEncoding body_encoding(const MessageContext& msg) {
    switch (msg.body_kind) {
    case BodyKind::Base64: return PartEncoding::base64;
    case BodyKind::QuotedPrintable: return PartEncoding::quoted_printable;
    case BodyKind::Plain:
    case BodyKind::Multipart: break;
    }
    return PartEncoding::raw;
}

SegmentKind body_segment_kind(const MessageContext& msg) {
    switch (body_encoding(msg)) {
    case PartEncoding::raw: break;
    case PartEncoding::base64: return SegmentKind::Base64;
    case PartEncoding::quoted_printable: return SegmentKind::QuotedPrintable;
    }
    return SegmentKind::Copy;
}

// The digits of a work file's name.
std::string_view work_file_digits(std::string_view path) {
    std::string_view name = windows_file_name_part(path);
    return name.substr(0, name.find('.'));
}

class BodySplit {
public:
    BodySplit(RunContext& run, MessageContext& msg)
        : run_(run), msg_(msg),
          lines_(*msg.message, bounds::kMessageLine, NulBytes::kept), body_text_(stamps_),
          body_attachment_(stamps_), after_block_(stamps_), part_output_(stamps_),
          raw_reading_(stamps_), enclosed_body_(stamps_), enclosed_message_(stamps_),
          enclosed_raw_(stamps_), enclosed_decoded_(stamps_), preamble_(stamps_),
          decoded_preamble_(stamps_) {}

    // Why the message stays claimed when a work file could not be made or written; nothing when
    // the split ran to its end.
    std::optional<StaysClaimed> split();

    // The stamps of the work files the split wrote, each taken as the file was closed.
    const WrittenStamps& stamps() const { return stamps_; }

private:
    enum class Line { finished, goes_on };
    enum class PartEnd { boundary, nested_multipart, end_of_input };

    TextStream& message() { return *msg_.message; }
    bool line_start() const { return !continues_; }

    bool next_line();
    std::optional<std::string> peek_line(std::size_t limit);
    std::string_view line_for_boundaries();
    std::string rest_of_line();

    void fail(std::string_view name, const platform::Error& error);
    std::optional<ReservedFile> reserve(std::string_view extension);
    bool open_output(SplitOutput& out, const std::string& path, platform::UniqueFd fd = {});
    bool open_output(SplitOutput& out, ReservedFile file);
    platform::UniqueFd held_descriptor(const std::string& path);
    void delete_written(const std::string& path);
    void close_output(SplitOutput& out);
    bool write_line(SplitOutput& out, LineDecoding how);
    void report_attachment(std::string_view name, std::string_view path);
    void add_text_part(SegmentKind kind);
    void add_part_header();

    Line uuencoded_block();
    std::optional<std::int64_t> decode_block(TextStream& out);
    bool is_boundary_line(std::string_view line) const;
    void skip_end_line();

    void multipart_line();
    void keep_preamble_line();
    void keep_raw_reading(std::string_view transfer_encoding, PartEncoding encoding);
    void follow_enclosed_header();
    void follow_enclosed_message();
    void end_raw_reading();
    void end_reading(SplitOutput& out, std::string_view why);
    void end_preamble_as_body();
    void drop_preamble();
    void leave_inner_multiparts(int depth);
    void note_enclosed_depth();
    void begin_part();
    PartEnd read_part();
    void end_part(std::optional<std::int64_t> boundary_at);
    bool write_part_line();
    bool part_field();
    bool content_type(const std::string& field);
    void take_attachment_name();
    void content_disposition(const std::string& field, bool repeated);
    void add_name_forms(std::string_view value, std::string_view parameter);
    bool nested_multipart(const std::string& field);
    std::string shown_reading(const std::vector<std::string>& readings, std::string provisional,
                              bool top_level);

    void single_body_line();
    void end_of_input();

    RunContext& run_;
    MessageContext& msg_;
    HeaderReader lines_;

    // The line being read: a whole line, or a piece of one the reader cut.
    std::string line_;
    bool cut_ = false;        // the reader cut it; the rest of the line follows
    bool continues_ = false;  // it is the rest of a line the reader cut
    HeaderReader::Mark start_;  // where it began
    std::string whole_line_;    // a cut line read whole for the boundary comparisons

    std::optional<StaysClaimed> failed_;  // the first work file that failed, and why
    bool at_end_ = false;
    // A uuencoded block found no closing line in front of this offset.
    std::int64_t no_block_closes_before_ = -1;
    // Where the stretches of the claimed file begin: the current part header (its delimiter
    // line) and the kept preamble.
    std::int64_t header_begin_ = 0;
    std::int64_t preamble_begin_ = 0;
    void take_part_header_stretch(std::int64_t end);

    WrittenStamps stamps_;         // of every work file written, as it was closed
    SplitOutput body_text_;        // the body text file
    SplitOutput body_attachment_;  // the file of a single body that is an attachment
    SplitOutput after_block_;      // text of a single body behind a uuencoded block
    bool block_seen_ = false;      // a uuencoded block closed the text part
    SplitOutput part_output_;      // the current part file
    // The current part's (or the single body's) lines raw, where a reader may show them
    // undecoded (may_be_shown_raw): a reading no segment follows.
    SplitOutput raw_reading_;
    // A uuencoded body's block as python's email reads it: it shows the body raw unless a
    // "begin" line opens a block that its "end" line closes with no empty line between.
    enum class UuBlock { none, open, closed, broken };
    UuBlock uu_block_ = UuBlock::none;
    // The body of the message a part encloses, from the line that ended its header without an
    // empty line (where GMime reads the rest as header), decoded as that header said: a reading
    // no segment follows.
    SplitOutput enclosed_body_;
    LineDecoding enclosed_decoding_ = LineDecoding::raw;
    // A single body that is a message of its own (message/rfc822, message/global) whose header
    // ends without an empty line, written again with one there for the antivirus engine's own
    // mail reader (GMime reads the rest as more header): a reading no segment follows.
    enum class Enclosed { start, header, body, none };
    Enclosed enclosed_message_state_ = Enclosed::start;
    std::vector<std::string> enclosed_boundaries_;  // of the multiparts it opens
    bool enclosed_message_corrected_ = false;       // an empty line was put in
    SplitOutput enclosed_message_;
    // The body behind one of its headers (its own or a part's) whose transfer encoding a reader
    // may not apply, raw up to the next delimiter line: a reading no segment follows.
    std::string enclosed_encoding_;
    SplitOutput enclosed_raw_;
    // The same body decoded as the header's first Content-Transfer-Encoding says (base64,
    // quoted-printable, none), as python decodes it: a reading no segment follows.
    SplitOutput enclosed_decoded_;
    LineDecoding enclosed_decoding_of_body_ = LineDecoding::raw;
    bool enclosed_holds_message_ = false;  // the header's type is a message type: a header follows
    // The multipart being read has shown no delimiter yet: its lines are kept, and when it ends
    // without a part (no line ever matched its boundary) they are scanned as one body.
    bool in_preamble_ = false;
    SplitOutput preamble_;
    // The same lines decoded as the Content-Transfer-Encoding of the multipart's own header
    // says (readers decode a multipart that shows no part as one body): a reading no segment
    // follows.
    std::string preamble_encoding_;
    SplitOutput decoded_preamble_;
    // A nested multipart's header goes on behind its Content-type field (into the preamble):
    // its Content-Transfer-Encoding counts as well, and its lines are none of the body.
    bool preamble_in_header_ = false;
    bool preamble_header_line_ = false;

    // The current part: what its header said so far. Each part begins as a fresh one.
    struct Part {
        std::string file;
        std::string display_name;
        bool in_body = false;
        bool is_attachment = false;
        PartEncoding encoding = PartEncoding::raw;
        std::string transfer_encoding;  // the value of its Content-Transfer-Encoding
        // Named and scanned as HTML: no plain text (a part without a Content-type is plain
        // text, whatever the part before it was), and of the text types only HTML.
        bool html = false;
        std::string media_type;  // from its own header; none before the first part
        bool is_text = true;    // no Content-type, or a text/ one: it may be the text part
        bool declared = false;  // the mail makes the part an attachment, named or not
        // The part's decoded names: the disposition's file name wins over the type's name.
        std::optional<std::string> disposition_name;
        std::optional<std::string> type_name;
        std::vector<std::string> name_forms;  // every form of both names (name_forms)
        bool embedded_headers = false;
        bool wide_charset = false;  // its Content-type names a charset of 16 or 32 bits
        bool lines_read = false;    // a line of its own came behind its delimiter line
        bool related_root = false;  // the first part of a multipart/related
        // Under embedded headers: the body's first lines are still the header of the message
        // it encloses, which has held a field so far.
        bool in_enclosed_header = true;
        bool enclosed_fields = false;
        bool enclosed_content_fields = false;  // a Content-Type, -Transfer-Encoding or -Disposition
        bool file_written = false;  // the part's own file was opened
        Segment* body = nullptr;    // the segment of its own file
        HeaderState fields;         // the fields of the part's header met so far
    };
    Part part_;
    // The shallowest depth of a multipart inside an enclosed message (message/rfc822 ...), or -1:
    // every part at that depth and deeper was forwarded.
    int enclosed_from_ = -1;
    // A multipart/related began: the next part is its root.
    bool related_root_next_ = false;
    std::optional<ReservedFile> unused_part_file_;  // reserved for a part, not opened yet
    // The lines of the part header being read; a header that never ended stays in front of the
    // next part's.
    std::string part_header_text_;
};

bool BodySplit::next_line() {
    start_ = lines_.mark();
    msg_.line_position = start_.offset;
    if (!lines_.next(line_)) return false;
    cut_ = lines_.cut();
    continues_ = lines_.continues();
    return true;
}

std::optional<std::string> BodySplit::peek_line(std::size_t limit) {
    const HeaderReader::Mark back = lines_.mark();
    HeaderReader peek(message(), limit, NulBytes::kept);
    std::string line;
    const bool read = peek.next(line);
    lines_.put_back(back);
    if (!read) return std::nullopt;
    return line;
}

// The whole line that begins with the piece being read, read ahead without taking it, so that
// a boundary line longer than the reader's limit is still told apart. A line longer than any
// boundary line could be is read only as far as that.
std::string_view BodySplit::line_for_boundaries() {
    if (!cut_ || !line_.starts_with('-')) return line_;
    const std::size_t most = longest_closing_line(msg_) + bounds::kMessageLine;
    whole_line_ = line_;
    const HeaderReader::Mark back = lines_.mark();
    HeaderReader ahead(message(), bounds::kMessageLine, NulBytes::kept);
    std::string piece;
    while (whole_line_.size() <= most && ahead.next(piece)) {
        whole_line_ += piece;
        if (!ahead.cut()) break;
    }
    lines_.put_back(back);
    return whole_line_;
}

// Takes the rest of a line the reader cut, and returns it.
std::string BodySplit::rest_of_line() {
    std::string rest;
    std::string piece;
    while (lines_.cut() && lines_.next(piece)) rest += piece;
    cut_ = false;
    return rest;
}

void BodySplit::fail(std::string_view name, const platform::Error& error) {
    print_file_error(name, error);
    if (!failed_) failed_ = stays_claimed_for_work_file(error);
}

std::optional<ReservedFile> BodySplit::reserve(std::string_view extension) {
    auto reserved = reserve_work_file(run_.names, run_.work_dir, extension);
    if (!reserved) {
        fail(run_.work_dir, reserved.error());
        return std::nullopt;
    }
    return std::move(reserved).value();
}

// The descriptor of a reservation still held for `path`: a part's file reserved when its name
// was read, or the body's file reserved by the header pass. Taken only once.
platform::UniqueFd BodySplit::held_descriptor(const std::string& path) {
    if (unused_part_file_ && unused_part_file_->path == path) {
        platform::UniqueFd fd = std::move(unused_part_file_->fd);
        unused_part_file_.reset();
        return fd;
    }
    if (path == msg_.body_file) return std::move(msg_.body_file_descriptor);
    return platform::UniqueFd();
}

bool BodySplit::open_output(SplitOutput& out, const std::string& path, platform::UniqueFd fd) {
    if (path.empty()) {
        // A part file that could not be reserved was reported when it was drawn; the message
        // is never given back unscanned for it.
        if (!failed_) failed_ = StaysClaimed{"a work file could not be made"};
        return false;
    }
    if (!fd.valid()) fd = held_descriptor(path);
    if (auto opened = out.open(path, std::move(fd)); !opened) {
        fail(path, opened.error());
        return false;
    }
    return true;
}

bool BodySplit::open_output(SplitOutput& out, ReservedFile file) {
    return open_output(out, file.path, std::move(file.fd));
}

// A work file the split wrote and then dropped.
void BodySplit::delete_written(const std::string& path) {
    stamps_.erase(path);
    (void)delete_work_file(path);
}

void BodySplit::close_output(SplitOutput& out) {
    if (auto closed = out.close(); !closed) fail(out.path(), closed.error());
}

bool BodySplit::write_line(SplitOutput& out, LineDecoding how) {
    if (out.write_line(line_, cut_, how)) return true;
    fail(out.path(), platform::Error::from_errno(out.path()));
    return false;
}

void BodySplit::report_attachment(std::string_view name, std::string_view path) {
    log_message(run_, kAttachmentReport, name, path);
}

// The body text file, when still open, is closed and becomes the text part.
void BodySplit::add_text_part(SegmentKind kind) {
    if (!body_text_.is_open()) return;
    close_output(body_text_);
    // The text is never the TNEF file, also when the part that ends with it was one.
    const bool multipart = msg_.body_kind == BodyKind::Multipart;
    Segment& text = add_segment(msg_, body_text_.path(), SegmentType::TextPart, kind, false,
                                std::nullopt, msg_.scan_body,
                                multipart ? part_.media_type : msg_.header_media_type);
    text.tnef = false;
    text.wide_charset = multipart ? part_.wide_charset : msg_.header_wide_charset;
}

void BodySplit::add_part_header() {
    add_segment(msg_, part_header_text_, SegmentType::PartHeader, SegmentKind::Copy, false,
                std::nullopt, false);
    part_header_text_.clear();
}

std::optional<StaysClaimed> BodySplit::split() {
    msg_.segments.reset_splice_offsets();
    // The header pass notes it as it writes the header file; read from the file otherwise.
    if (msg_.header_media_type.empty()) msg_.header_media_type = header_media_type(msg_.header_file);
    in_preamble_ = msg_.body_kind == BodyKind::Multipart && msg_.depth >= 0;
    preamble_encoding_ = msg_.transfer_encoding;
    if (in_preamble_)
        for (std::string& reading : claimed_boundary_readings(msg_.queue_file))
            if (std::find(msg_.boundary_readings.begin(), msg_.boundary_readings.end(), reading) ==
                msg_.boundary_readings.end())
                msg_.boundary_readings.push_back(std::move(reading));
    if (in_preamble_ && reading_to_choose(msg_.boundary_readings)) {
        std::string& entry = msg_.boundary_table[0];
        entry = "--" + shown_reading(msg_.boundary_readings, entry.substr(2), true);
    }
    if (auto file = reserve(kPartFileExtension)) open_output(body_text_, std::move(*file));
    while (!failed_ && !at_end_ && next_line()) {
        // What a base64 read-ahead left of a cut line: nothing.
        if (continues_ && line_.empty()) continue;
        if (line_start() && uuencoded_block() == Line::finished) continue;
        if (failed_) break;
        if (msg_.body_kind == BodyKind::Multipart && msg_.depth >= 0) multipart_line();
        else single_body_line();
    }
    if (!failed_) end_of_input();
    for (SplitOutput* out : {&part_output_, &body_attachment_, &after_block_, &body_text_})
        (void)out->close();
    end_raw_reading();
    end_reading(enclosed_body_, kEnclosedBody);
    end_reading(enclosed_raw_, kRawReading);
    end_reading(enclosed_decoded_, kEnclosedBody);
    if (enclosed_message_corrected_) end_reading(enclosed_message_, kEnclosedMessage);
    else if (enclosed_message_.is_open()) {
        close_output(enclosed_message_);
        delete_written(enclosed_message_.path());
    }
    drop_preamble();
    if (unused_part_file_) {
        unused_part_file_->fd.reset();
        (void)delete_work_file(unused_part_file_->path);
    }
    message().close();
    msg_.message.reset();
    return std::move(failed_);
}

// Step A: a uuencoded block, decoded into a part file of its own. A block that the message ends
// in before its closing line is no block: its lines are read again as ordinary lines.
BodySplit::Line BodySplit::uuencoded_block() {
    auto begin = parse_begin_line(line_);
    if (!begin || start_.offset < no_block_closes_before_) return Line::goes_on;
    // The "begin" line stays the line being read: segments take its position, and a block
    // without an end hands it on to the steps behind.
    const std::string begin_line = line_;
    const HeaderReader::Mark begin_start = start_;
    const bool begin_cut = cut_;
    const HeaderReader::Mark after_first_piece = lines_.mark();
    if (cut_) rest_of_line();
    auto reserved = reserve(kPartFileExtension);
    if (!reserved) return Line::finished;
    const std::string path = reserved->path;
    TextStream out = TextStream::adopt(std::move(reserved->fd), platform::OwnPath(path), true);
    const std::optional<std::int64_t> unclosed_at = decode_block(out);
    line_ = begin_line;
    start_ = begin_start;
    cut_ = begin_cut;
    continues_ = false;
    msg_.line_position = begin_start.offset;
    struct stat written {};
    if (out.failed() || !out.close(written)) {
        fail(path, platform::Error::from_errno(path));
        return Line::finished;
    }
    if (unclosed_at) {
        // No closing line lies in front of where this block failed, so a later "begin" in
        // front of it fails as well.
        no_block_closes_before_ = *unclosed_at;
        delete_written(path);
        lines_.put_back(after_first_piece);
        return Line::goes_on;
    }
    if (auto stamp = file_stamp(written)) stamps_[path] = *stamp;

    const std::string shown = attachment_display_name(begin->name, path);
    const bool first_stretch = body_text_.is_open();
    // A block in front of which the text part is still open is an ordinary attachment.
    msg_.tnef = !first_stretch && starts_with_tnef_signature(path);
    if (first_stretch) add_text_part(SegmentKind::Copy);
    Segment& block = add_segment(msg_, path, SegmentType::Uuencoded, SegmentKind::Uuencode, true,
                                 shown, false);
    block.declared = true;
    add_segment(msg_, begin->name, SegmentType::Uuencoded, SegmentKind::Uuencode, false,
                std::nullopt, false);
    report_attachment(shown, path);
    if (msg_.tnef) tnef::split_tnef(run_, msg_, path);
    msg_.tnef = false;
    block_seen_ = true;
    close_output(after_block_);
    skip_end_line();
    // The block's stretch runs from its "begin" line up to and with its "end" line.
    block.source_end = lines_.mark().offset;
    return Line::finished;
}

// Decodes the lines behind a "begin" line into `out` up to the block's closing line and leaves
// the message right behind it. When the message ends first, or in a multipart body a boundary
// line of the current depth comes first (the block then would swallow the parts behind it), the
// block has no end: the result is where it failed.
std::optional<std::int64_t> BodySplit::decode_block(TextStream& out) {
    constexpr std::int64_t kEndOfMessage = std::numeric_limits<std::int64_t>::max();
    const bool between_parts = msg_.body_kind == BodyKind::Multipart && msg_.depth >= 0;
    mailgen::UuDecoder decoder;
    std::array<char, kUuDecodeBuffer> bytes;
    const auto feed = [&](std::string_view text) {
        std::size_t fed = 0;
        while (fed < text.size() && !decoder.complete) {
            const mailgen::StepResult r = mailgen::uudecode(decoder, text.substr(fed), bytes);
            out.write({bytes.data(), r.produced});
            fed += r.consumed;
        }
        return fed;
    };
    while (next_line()) {
        if (between_parts && line_start() && is_boundary_line(line_for_boundaries())) {
            lines_.put_back(start_);
            return start_.offset;
        }
        const std::size_t fed = feed(line_);
        if (!cut_ && !decoder.complete) feed("\n");
        if (decoder.complete) {
            // The closing line can end inside a long line; the rest of it is read as a line.
            if (fed < line_.size()) lines_.put_back({start_.offset + static_cast<std::int64_t>(fed), false});
            return std::nullopt;
        }
    }
    const mailgen::FlushResult flushed = mailgen::uudecode_flush(decoder, bytes);
    out.write({bytes.data(), flushed.produced});
    if (decoder.complete) return std::nullopt;
    return kEndOfMessage;
}

// A delimiter or closing line of the current depth, in the form between parts, or of a depth
// enclosing it.
bool BodySplit::is_boundary_line(std::string_view line) const {
    if (enclosing_depth_ended_by(msg_, line)) return true;
    if (!current_boundary_usable(msg_)) return false;
    std::string text(line);
    return matches_between_parts(text, expected_boundary(msg_, BoundaryForm::closing),
                                 BoundaryForm::closing) ||
           matches_between_parts(text, expected_boundary(msg_, BoundaryForm::delimiter),
                                 BoundaryForm::delimiter);
}

// The "end" line behind a closed block belongs to the block.
void BodySplit::skip_end_line() {
    auto next = peek_line(bounds::kMessageLine);
    if (next && platform::iequals(trim_right(*next), kEndLine)) next_line();
}

// Step B: a line of a multipart body between its parts.
void BodySplit::multipart_line() {
    if (msg_.tnef) {
        // The part that has just ended was a TNEF file.
        if (part_.file_written) tnef::split_tnef(run_, msg_, part_.file);
        msg_.tnef = false;
    }
    // A boundary that cannot be told from text is never matched: the body is all preamble.
    if (!line_start() || !current_boundary_usable(msg_)) return keep_preamble_line();
    std::string line(line_for_boundaries());
    if (matches_between_parts(line, expected_boundary(msg_, BoundaryForm::closing),
                              BoundaryForm::closing)) {
        rest_of_line();
        end_preamble_as_body();
        --msg_.depth;
        note_enclosed_depth();
        add_segment(msg_, line + (msg_.depth < 0 ? "\n\n" : "\n"), SegmentType::ClosingBoundary,
                    SegmentKind::Copy, false, std::nullopt, false);
        return;
    }
    if (matches_between_parts(line, expected_boundary(msg_, BoundaryForm::delimiter),
                              BoundaryForm::delimiter)) {
        rest_of_line();
        drop_preamble();
        line_ = std::move(line);
        header_begin_ = start_.offset;
        begin_part();
        return;
    }
    if (auto depth = enclosing_depth_ended_by(msg_, line)) {
        // An inner multipart that was never closed ends at a boundary line of one around it;
        // the line is then read at that depth.
        leave_inner_multiparts(*depth);
        return multipart_line();
    }
    // Anything else is preamble, epilogue or a line between parts.
    keep_preamble_line();
}

// A preamble line, kept in a file of its own (opened on the first) in case the multipart shows
// no part; epilogue text and lines between parts are dropped.
void BodySplit::keep_preamble_line() {
    if (!in_preamble_) return;
    if (!preamble_.is_open()) {
        auto file = reserve(kPartFileExtension);
        if (!file || !open_output(preamble_, std::move(*file))) return;
        preamble_begin_ = start_.offset;
    }
    write_line(preamble_, LineDecoding::raw);
    if (line_start() && preamble_in_header_) {
        preamble_header_line_ = !line_.empty() && is_header_line(line_);
        if (!preamble_header_line_) preamble_in_header_ = false;
        if (preamble_header_line_ && preamble_encoding_.empty() &&
            header_field(line_, "Content-Transfer-Encoding"))
            preamble_encoding_ =
                *header_field(peek_unfolded_field(lines_, line_), "Content-Transfer-Encoding");
        if (line_.empty()) return;
    }
    if (line_start() && !preamble_in_header_) preamble_header_line_ = false;
    if (preamble_header_line_) return;
    bool uue = false;
    const PartEncoding encoding = part_encoding_of(preamble_encoding_, uue);
    if (encoding == PartEncoding::raw) return;
    if (!decoded_preamble_.is_open()) {
        auto file = reserve(kPartFileExtension);
        if (!file || !open_output(decoded_preamble_, std::move(*file))) return;
    }
    write_line(decoded_preamble_, line_decoding(encoding, uue));
}

// Keeps the line raw as well, where a reader may show the body undecoded.
void BodySplit::keep_raw_reading(std::string_view transfer_encoding, PartEncoding encoding) {
    if (encoding == PartEncoding::raw || !may_be_shown_raw(transfer_encoding)) return;
    if (msg_.uue && line_start()) {
        if (uu_block_ == UuBlock::none && parse_begin_line(line_)) uu_block_ = UuBlock::open;
        else if (uu_block_ == UuBlock::open && line_.empty()) uu_block_ = UuBlock::broken;
        else if (uu_block_ == UuBlock::open && platform::iequals(trim_right(line_), kEndLine))
            uu_block_ = UuBlock::closed;
    }
    if (!raw_reading_.is_open()) {
        auto file = reserve(kPartFileExtension);
        if (!file || !open_output(raw_reading_, std::move(*file))) return;
    }
    write_line(raw_reading_, LineDecoding::raw);
}

// The raw reading of a body ends with it; a uuencoded body whose block every reader decodes
// needs none.
void BodySplit::end_raw_reading() {
    const bool decoded_alike = msg_.uue && uu_block_ == UuBlock::closed;
    uu_block_ = UuBlock::none;
    if (decoded_alike && raw_reading_.is_open()) {
        close_output(raw_reading_);
        return delete_written(raw_reading_.path());
    }
    end_reading(raw_reading_, kRawReading);
}

// A body line of a part under embedded headers, which may be the header of the message the
// part encloses. Where that header ends (at its empty line, or at a line that is none of its
// own, which is then the body's first), the rest of the part is the enclosed message's body:
// it is written decoded as that header said, when the header said how (a content field) or
// ended without an empty line (GMime then reads the rest as more header), or held no field.
void BodySplit::follow_enclosed_header() {
    if (enclosed_body_.is_open()) {
        write_line(enclosed_body_, enclosed_decoding_);
        return;
    }
    if (!part_.in_enclosed_header || !line_start()) return;
    if (!line_.empty() && is_header_line(line_)) {
        part_.enclosed_fields = true;
        for (std::string_view name :
             {"Content-Type", "Content-Transfer-Encoding", "Content-Disposition"})
            if (header_field(line_, name)) part_.enclosed_content_fields = true;
        return;
    }
    part_.in_enclosed_header = false;
    const bool body_line = !line_.empty();
    // An enclosed message without any field (its header only the empty line) has a body that
    // is not the part's either.
    if (body_line ? !part_.enclosed_fields
                  : part_.enclosed_fields && !part_.enclosed_content_fields)
        return;
    auto file = reserve(kPartFileExtension);
    if (!file || !open_output(enclosed_body_, std::move(*file))) return;
    enclosed_decoding_ = line_decoding(part_.encoding, msg_.uue);
    if (body_line) write_line(enclosed_body_, enclosed_decoding_);
}

// A line of a single body that may be a message of its own (message/rfc822, message/global):
// it goes into the reading as it came, its headers (its own and its parts' behind each
// delimiter line of a multipart it opens) read by the same rule; where one ends without an
// empty line, one is written in front of the line that ended it. A message whose every header
// ends at its empty line leaves no reading.
void BodySplit::follow_enclosed_message() {
    if (enclosed_message_state_ == Enclosed::none) return;
    if (enclosed_message_state_ == Enclosed::start) {
        const std::string_view type = msg_.header_media_type;
        if (!reads_as_enclosed_message(type) || line_.empty() ||
            !is_header_line(line_)) {
            enclosed_message_state_ = Enclosed::none;
            return;
        }
        auto file = reserve(kPartFileExtension);
        if (!file || !open_output(enclosed_message_, std::move(*file))) return;
        enclosed_message_state_ = Enclosed::header;
    }
    bool header_line = false;  // or a delimiter line: no line of a body
    if (line_start() && enclosed_message_state_ == Enclosed::header) {
        if (!line_.empty() && is_header_line(line_)) {
            header_line = true;
            if (header_field(line_, "Content-Transfer-Encoding") && enclosed_encoding_.empty())
                enclosed_encoding_ =
                    *header_field(peek_unfolded_field(lines_, line_), "Content-Transfer-Encoding");
            if (header_field(line_, "Content-Type")) {
                const std::string field = peek_unfolded_field(lines_, line_);
                if (reads_as_enclosed_message(media_type_of(*header_field(field, "Content-Type"))))
                    enclosed_holds_message_ = true;
                std::string boundary = first_usable_reading(boundary_readings(field));
                if (!boundary.empty()) enclosed_boundaries_.push_back(std::move(boundary));
            }
            // Its names are no attachment of the split: they join the second view's.
            for (auto [field_name, parameter] : {std::pair{"Content-Type", "name"},
                                                 std::pair{"Content-Disposition", "filename"}})
                if (header_field(line_, field_name)) {
                    const std::string field = peek_unfolded_field(lines_, line_);
                    std::vector<std::string> forms =
                        name_forms(*header_field(field, field_name), parameter);
                    if (!forms.empty()) msg_.enclosed_names.push_back(std::move(forms));
                }
        } else {
            enclosed_message_state_ = Enclosed::body;
            if (may_be_shown_raw(enclosed_encoding_)) {
                auto file = reserve(kPartFileExtension);
                if (!file || !open_output(enclosed_raw_, std::move(*file))) return;
            }
            bool uue = false;
            const PartEncoding encoding = part_encoding_of(enclosed_encoding_, uue);
            // A body without a transfer encoding is shown as it stands.
            if (!uue) {
                auto file = reserve(kPartFileExtension);
                if (!file || !open_output(enclosed_decoded_, std::move(*file))) return;
                enclosed_decoding_of_body_ = line_decoding(encoding, false);
            }
            enclosed_encoding_.clear();
            // The empty line that ends a header is no line of the body; behind a message type
            // the body is the header of the message it encloses.
            if (line_.empty()) header_line = true;
            if (std::exchange(enclosed_holds_message_, false) && line_.empty())
                enclosed_message_state_ = Enclosed::header;
            if (!line_.empty()) {
                enclosed_message_corrected_ = true;
                if (!enclosed_message_.write_line("", false, LineDecoding::raw))
                    return fail(enclosed_message_.path(),
                                platform::Error::from_errno(enclosed_message_.path()));
            }
        }
    }
    if (line_start() && enclosed_message_state_ == Enclosed::body) {
        const std::string_view text = trim_right(line_);
        for (const std::string& boundary : enclosed_boundaries_)
            if (is_boundary_line_for(boundary, text)) {
                enclosed_message_state_ = text.ends_with("--") && text.size() == boundary.size() + 4
                                              ? Enclosed::body
                                              : Enclosed::header;
                end_reading(enclosed_raw_, kRawReading);
                end_reading(enclosed_decoded_, kEnclosedBody);
                header_line = true;
            }
    }
    if (!header_line && enclosed_raw_.is_open()) write_line(enclosed_raw_, LineDecoding::raw);
    if (!header_line && enclosed_decoded_.is_open())
        write_line(enclosed_decoded_, enclosed_decoding_of_body_);
    write_line(enclosed_message_, LineDecoding::raw);
}

// A reading no segment follows is closed and scanned with the rest, with the line `why`; one
// that holds nothing goes.
void BodySplit::end_reading(SplitOutput& out, std::string_view why) {
    if (!out.is_open()) return;
    close_output(out);
    if (out.empty()) return delete_written(out.path());
    msg_.other_readings.push_back(out.path());
    log_message(run_, "%s (%s)\n", why, out.path());
}

// The multipart ends without having shown a part: what it held is one unstructured body,
// scanned as an attachment. For the message's own body, that body is the whole of it.
void BodySplit::end_preamble_as_body() {
    if (!in_preamble_) return;
    in_preamble_ = false;
    if (!preamble_.is_open()) return;
    close_output(preamble_);
    if (failed_) return;
    if (msg_.depth == 0) msg_.body_is_attachment = true;
    end_reading(decoded_preamble_, kDecodedPreamble);
    const std::string shown = display_name(preamble_.path());
    Segment& body = add_segment(msg_, preamble_.path(), SegmentType::PartBody, SegmentKind::Copy,
                                true, shown, false);
    body.declared = true;
    body.source_begin = preamble_begin_;
    report_attachment(shown, preamble_.path());
}

// A delimiter came: the preamble is no part of the message's parts.
void BodySplit::drop_preamble() {
    in_preamble_ = false;
    for (SplitOutput* out : {&preamble_, &decoded_preamble_}) {
        if (!out->is_open()) continue;
        (void)out->close();
        delete_written(out->path());
    }
}

void BodySplit::leave_inner_multiparts(int depth) {
    end_preamble_as_body();
    msg_.depth = depth;
    note_enclosed_depth();
}

// The parts being read belong to an enclosed message while the depth stays inside it.
void BodySplit::note_enclosed_depth() {
    if (enclosed_from_ >= 0 && msg_.depth < enclosed_from_) enclosed_from_ = -1;
    msg_.enclosed_parts = enclosed_from_ >= 0;
}

void BodySplit::begin_part() {
    part_header_text_ += line_;
    part_header_text_ += '\n';
    close_output(part_output_);
    msg_.tnef = false;
    // A part without a Content-type is plain text, whatever the part before it was.
    part_ = {};
    part_.related_root = std::exchange(related_root_next_, false);
    part_.media_type = std::string(kPlainText);
    part_.embedded_headers = msg_.digest;
    // The line that ended the part is read next; a nested multipart goes on in the main loop.
    if (read_part() == PartEnd::end_of_input) at_end_ = true;
}

BodySplit::PartEnd BodySplit::read_part() {
    while (!failed_ && next_line()) {
        if (continues_ && line_.empty()) continue;
        if (!part_.in_body && line_start() && line_.empty()) {
            add_part_header();
            take_part_header_stretch(lines_.mark().offset);
            part_.in_body = true;
            continue;
        }
        if (line_start() && ends_part(msg_, line_for_boundaries())) {
            end_part(start_.offset);
            lines_.put_back(start_);
            return PartEnd::boundary;
        }
        part_.lines_read = true;
        if (!part_.in_body && line_start() && !is_header_line(line_)) {
            // The header ends in front of a line that is none of its own, as mail readers end
            // it (a part without a header at all among them): the line is the body's first.
            add_part_header();
            take_part_header_stretch(start_.offset);
            part_.in_body = true;
        }
        if (!part_.in_body) {
            part_header_text_ += line_;
            if (!cut_) part_header_text_ += '\n';
        }
        if (part_.in_body) {
            if (!write_part_line()) break;
            if (!part_.embedded_headers) continue;
            follow_enclosed_header();
        }
        if (line_start() && part_field()) return PartEnd::nested_multipart;
    }
    if (failed_) return PartEnd::end_of_input;
    // The message ended inside the part: the part ends as at its boundary, and a header it
    // never finished is kept for the rebuild.
    if (!part_header_text_.empty()) add_part_header();
    end_part(std::nullopt);
    return PartEnd::end_of_input;
}

// The part ends at the boundary line that begins at `boundary_at` (none at the end of input):
// its own file's stretch ends there, so that the parts behind it (one that never ended its
// header, one with no line at all) are no part of it.
void BodySplit::end_part(std::optional<std::int64_t> boundary_at) {
    if (part_.body && boundary_at) part_.body->source_end = *boundary_at;
    // A zero-length part (a delimiter straight behind a delimiter) is no text: the body text
    // may still follow it.
    const bool zero_length = boundary_at && !part_.lines_read;
    if (!(zero_length && body_text_.empty()))
        add_text_part(body_text_.empty() ? SegmentKind::Copy : segment_kind(part_.encoding));
    close_output(part_output_);
    end_raw_reading();
    end_reading(enclosed_body_, kEnclosedBody);
}

bool BodySplit::write_part_line() {
    const LineDecoding how = line_decoding(part_.encoding, msg_.uue);
    keep_raw_reading(part_.transfer_encoding, part_.encoding);
    // Only a text part is the text part: a first part of any other type is an attachment.
    if (!part_.is_attachment && part_.is_text && body_text_.is_open())
        return write_line(body_text_, how);
    if (!part_output_.is_open()) {
        // A part whose body began as text and turns out to hold a message with an attachment
        // (a header field of the message it encloses): its text ends here, in front of the
        // attachment, so that each stands for its own stretch of the message.
        if (part_.embedded_headers && body_text_.is_open() && !body_text_.empty())
            add_text_part(segment_kind(part_.encoding));
        bool html = false;
        platform::UniqueFd fd;  // an attachment's file was reserved when its name was read
        if (!part_.is_attachment) {
            // A further text part (or one without a name): a part file named by its digits.
            auto file = reserve(kPartFileExtension);
            if (!file) return false;
            part_.file = std::move(file->path);
            fd = std::move(file->fd);
            html = part_.html;
            part_.display_name = std::string(work_file_digits(part_.file)) +
                                 std::string(html ? kHtmlExtension : kPartFileExtension);
        }
        if (!open_output(part_output_, part_.file, std::move(fd))) return false;
        part_.file_written = true;
        // A part the mail marks as an attachment is one whatever its name: one without a name
        // of its own (or with one that leaves nothing) shows the part file's name.
        Segment& part = add_segment(msg_, part_.file, SegmentType::PartBody,
                                    segment_kind(part_.encoding), true, part_.display_name, html,
                                    part_.media_type);
        part.declared = part_.declared;
        part.wide_charset = part_.wide_charset;
        part.related_root = part_.related_root;
        part.name_forms = other_display_names(part_.name_forms, part_.file, part_.display_name);
        part_.body = &part;
        report_attachment(part_.display_name, part_.file);
    }
    return write_line(part_output_, how);
}

// The header fields of a part (and, under embedded headers, of its body), each read unfolded
// (its continuation lines read ahead); in the part's header only the first field of each name
// counts. True when the line began a nested multipart.
bool BodySplit::part_field() {
    const auto unfolded = [&](std::string_view name, bool& seen) -> std::optional<std::string> {
        if (!header_field(line_, name) || (!part_.in_body && std::exchange(seen, true)))
            return std::nullopt;
        return peek_unfolded_field(lines_, line_);
    };
    if (auto field = unfolded("Content-type", part_.fields.content_type_seen))
        return content_type(*field);
    if (auto field = unfolded("Content-Transfer-Encoding", part_.fields.transfer_encoding_seen)) {
        part_.transfer_encoding = *header_field(*field, "Content-Transfer-Encoding");
        part_.encoding = part_encoding_of(part_.transfer_encoding, msg_.uue);
    } else if (header_field(line_, "Content-disposition")) {
        // Readers differ on which of two disposition fields counts: a repeated one makes the
        // part an attachment, and its names count as well.
        const bool repeated =
            !part_.in_body && std::exchange(part_.fields.disposition_seen, true);
        content_disposition(peek_unfolded_field(lines_, line_), repeated);
    }
    return false;
}

bool BodySplit::content_type(const std::string& field) {
    const std::string_view value = *header_field(field, "Content-type");
    // Under embedded headers a body line is a field of the message the part encloses.
    if (!part_.in_body) {
        part_.media_type = media_type_of(value);
        part_.wide_charset = names_wide_charset(value);
    }
    if (platform::istarts_with(value, "application/ms-tnef")) {
        msg_.tnef = true;
        part_.is_text = false;
        part_.declared = true;
    } else if (reads_as_enclosed_message(value)) {
        part_.embedded_headers = true;
    } else if (platform::istarts_with(value, "multipart/")) {
        return nested_multipart(field);
    } else {
        add_name_forms(value, "name");
        if ((part_.type_name = name_parameter(value, "name"))) take_attachment_name();
        // A type that is no type at all is text, as for every reader.
        part_.is_text = platform::istarts_with(value, "text/") || value.find('/') == kNoPosition;
        if (!part_.is_text || mentions_a_name(value)) part_.declared = true;
        const bool html_text = platform::istarts_with(value, "text/HTML");
        part_.html = html_text || !platform::istarts_with(value, "text/");
        if (html_text) msg_.scan_body = true;
    }
    return false;
}

// The part is an attachment under its disposition's file name, else under its type's name, else
// under its part file's name.
void BodySplit::take_attachment_name() {
    part_.is_attachment = true;
    // Once the part's file is open, its name and segment stay as they are.
    if (part_output_.is_open()) return;
    // A part named in both its fields keeps the file its first name reserved.
    if (!unused_part_file_) {
        auto file = reserve(kPartFileExtension);
        if (!file) return;
        unused_part_file_ = std::move(*file);
    }
    part_.file = unused_part_file_->path;
    const std::optional<std::string>& name =
        part_.disposition_name ? part_.disposition_name : part_.type_name;
    part_.display_name =
        name ? attachment_display_name(*name, part_.file) : display_name(part_.file);
}

void BodySplit::content_disposition(const std::string& field, bool repeated) {
    const std::string_view value = *header_field(field, "Content-disposition");
    const bool attachment = repeated || !inline_disposition(value);
    if (attachment || mentions_a_name(value)) part_.declared = true;
    add_name_forms(value, "filename");
    if (repeated) {
        if (!part_.is_attachment) take_attachment_name();
        return;
    }
    part_.disposition_name = name_parameter(value, "filename");
    // An inline part without a name is shown as text, as mail readers show it.
    if (attachment || part_.disposition_name || mentions_a_name(value)) take_attachment_name();
}

void BodySplit::add_name_forms(std::string_view value, std::string_view parameter) {
    std::vector<std::string> forms = name_forms(value, parameter);
    // A name the header of an enclosed message gives (its part's file already open) is no
    // attachment of the split: it counts as a name the second view shows.
    if (part_.body && !forms.empty()) msg_.enclosed_names.push_back(forms);
    for (std::string& form : forms) part_.name_forms.push_back(std::move(form));
}

// A part's Content-type field names a nested multipart. With its boundary (read from the whole
// field) the field's lines are taken into the part header and the split goes on at the new
// depth; without one the part stays an ordinary part.
bool BodySplit::nested_multipart(const std::string& field) {
    const std::vector<std::string> readings = boundary_readings(field);
    std::string boundary = first_usable_reading(readings);
    // A boundary that cannot be told from text is none: the part is one unstructured body.
    if (boundary.empty()) {
        part_.html = true;
        part_.is_text = false;
        part_.declared = true;
        return false;
    }
    if (cut_) {
        const std::string rest = rest_of_line();
        if (part_.in_body) {
            // The line's first piece went into the part's file; its rest follows it there.
            line_ = rest;
            if (!write_part_line()) return false;
        } else {
            part_header_text_ += rest + '\n';
        }
    }
    bool continued = false;
    while (next_line()) {
        if (!is_continuation_line(line_)) {
            lines_.put_back(start_);
            break;
        }
        part_header_text_ += std::string(trim_right(line_ + rest_of_line())) + '\n';
        continued = true;
    }
    // The nested part's header ends here.
    if (continued) part_header_text_ += '\n';
    if (reading_to_choose(readings)) boundary = shown_reading(readings, std::move(boundary), false);
    // A multipart in the body of an enclosed message holds what was forwarded.
    const bool enclosed = part_.in_body && part_.media_type.starts_with("message/");
    enter_multipart(msg_, boundary);
    related_root_next_ = media_type_of(*header_field(field, "Content-type")) == "multipart/related";
    if (enclosed && enclosed_from_ < 0) enclosed_from_ = msg_.depth;
    note_enclosed_depth();
    in_preamble_ = true;
    preamble_encoding_ = part_.transfer_encoding;
    preamble_in_header_ = true;
    close_output(part_output_);
    add_part_header();
    take_part_header_stretch(lines_.mark().offset);
    return true;
}

// Readers disagree on a boundary that is no plain token (or holds a NUL): the body, read ahead
// up to the end of the multipart around (or of the message), shows which reading its delimiter
// lines follow, and that one splits it. Where none shows, the provisional one stays; where two
// do, no one split holds every part a reader shows, and the message is marked for that.
std::string BodySplit::shown_reading(const std::vector<std::string>& readings,
                                     std::string provisional, bool top_level) {
    const HeaderReader::Mark back = lines_.mark();
    HeaderReader ahead(message(), bounds::kMessageLine, NulBytes::kept);
    std::vector<bool> shown(readings.size(), false);
    std::string line;
    while (ahead.next(line)) {
        if (ahead.continues() || !line.starts_with("--")) continue;
        if (!top_level && ends_open_multipart(msg_, line)) break;
        for (std::size_t i = 0; i < readings.size(); ++i)
            shown[i] = shown[i] || is_boundary_line_for(readings[i], line);
    }
    lines_.put_back(back);
    const auto first = std::find(shown.begin(), shown.end(), true);
    if (first == shown.end()) return provisional;
    if (std::count(shown.begin(), shown.end(), true) > 1) {
        log_message(run_, "The boundary of a multipart of %s reads more than one way.\n",
                    msg_.queue_file);
        msg_.boundary_ambiguous = true;
    }
    return readings[static_cast<std::size_t>(first - shown.begin())];
}

// The part header just added stands for the claimed file from its delimiter line up to `end`:
// behind the empty line that ended it, in front of the body line that ended it, or behind the
// Content-type field of a nested multipart. A nested multipart named in a part's body (a
// forwarded message) leaves its field lines to that body.
void BodySplit::take_part_header_stretch(std::int64_t end) {
    Segment& header = *msg_.segments.cursor();
    header.source_begin = part_.in_body ? end : header_begin_;
    header.source_end = end;
    msg_.segments.note_body_begin(end);
}

// Step C: a line of a body that is not (or no longer) multipart.
void BodySplit::single_body_line() {
    const PartEncoding encoding = body_encoding(msg_);
    const LineDecoding how = line_decoding(encoding, msg_.uue);
    keep_raw_reading(msg_.transfer_encoding, encoding);
    follow_enclosed_message();
    // A multipart that showed no part made its preamble the body's attachment: what follows
    // its closing delimiter is an epilogue.
    // A body marked inline without a name is its text, in whatever encoding.
    const bool own_file = !msg_.body_file.empty() && msg_.body_is_attachment;
    if (!own_file) {
        // Into the text part while it is open; a multipart's epilogue finds it closed and is
        // dropped. Text behind a uuencoded block goes into a file of its own, so that a rebuild
        // keeps it.
        if (body_text_.is_open()) {
            write_line(body_text_, how);
        } else if (block_seen_ && msg_.body_kind != BodyKind::Multipart) {
            if (!after_block_.is_open()) {
                auto file = reserve(kPartFileExtension);
                if (!file) return;
                const std::string path = file->path;
                if (!open_output(after_block_, std::move(*file))) return;
                add_segment(msg_, path, SegmentType::PartBody, body_segment_kind(msg_), false,
                            std::nullopt, false);
            }
            write_line(after_block_, how);
        }
        return;
    }
    add_text_part(SegmentKind::Copy);
    if (!body_attachment_.is_open()) {
        if (!open_output(body_attachment_, msg_.body_file)) return;
        Segment& body = add_segment(msg_, msg_.body_file, SegmentType::PartBody,
                                    body_segment_kind(msg_), true, msg_.body_display_name, false);
        body.declared = true;
        body.name_forms =
            other_display_names(msg_.body_name_forms, msg_.body_file, msg_.body_display_name);
        report_attachment(msg_.body_display_name, msg_.body_file);
    }
    write_line(body_attachment_, how);
}

void BodySplit::end_of_input() {
    if (msg_.tnef) {
        // The message ended inside a TNEF part.
        if (part_.file_written) tnef::split_tnef(run_, msg_, part_.file);
        msg_.tnef = false;
    }
    if (!part_header_text_.empty()) add_part_header();
    end_preamble_as_body();
    close_output(part_output_);
    close_output(body_attachment_);
    close_output(after_block_);
    if (!body_text_.is_open()) return;
    // An encoded single body is scanned as a body.
    if (body_encoding(msg_) != PartEncoding::raw) msg_.scan_body = true;
    add_text_part(body_segment_kind(msg_));
}

}  // namespace

std::optional<StaysClaimed> split_body(RunContext& run, MessageContext& msg) {
    if (!msg.message) return std::nullopt;
    open_body_stretch(msg);
    BodySplit split(run, msg);
    std::optional<StaysClaimed> failed = split.split();
    close_source_stretches(msg, split.stamps());
    return failed;
}

}  // namespace engine
