#include "engine/base/segments.h"

#include <sys/stat.h>

#include <algorithm>

#include "engine/base/message_context.h"
#include "engine/base/strings.h"
#include "platform/files.h"

namespace engine {

namespace {

constexpr std::string_view kHtmlExtension = ".HTM";
constexpr std::string_view kGenericPart = ".ATT";

// Text that plain or HTML lines may be spliced behind: written back as it came or as
// quoted-printable, never base64- or uuencoded.
bool spliceable_text(const Segment& s) {
    if (s.kind == SegmentKind::Copy) return true;
    return (s.kind == SegmentKind::QuotedPrintable || s.kind == SegmentKind::PartQuotedPrintable) &&
           !s.uue;
}

bool quoted_printable(const Segment& s) { return s.kind != SegmentKind::Copy; }

bool takes_html_mark(const Segment& s) {
    return s.type == SegmentType::PartBody && takes_disclaimer(s) && is_html_text(s) &&
           spliceable_text(s);
}

// A single body written to a file of its own is an attachment: its text part stays empty and is
// added at the body's first line. A body marked inline without a name is text.
bool single_body_in_own_file(const MessageContext& msg) {
    switch (msg.body_kind) {
    case BodyKind::Plain: return msg.body_is_attachment;
    case BodyKind::Base64:
    case BodyKind::QuotedPrintable: return !msg.body_file.empty() && msg.body_is_attachment;
    case BodyKind::Multipart: break;
    }
    return false;
}

// A stretch of the body split begins at the line being read when its segment is added (the
// split moves it for the segments it adds behind their stretch); the claimed file, the name of
// a uuencoded pair and the TNEF pieces stand for no stretch of the claimed file.
bool stands_for_a_stretch(SegmentType type, bool is_attachment) {
    switch (type) {
    case SegmentType::Header:
    case SegmentType::TextPart:
    case SegmentType::ClosingBoundary:
    case SegmentType::PartHeader:
    case SegmentType::PartBody: return true;
    case SegmentType::Uuencoded: return is_attachment;
    default: return false;
    }
}

// The work file of a part, whose changes the rebuild must see.
bool names_part_file(const Segment& s) {
    return s.type == SegmentType::TextPart || s.type == SegmentType::PartBody ||
           (s.type == SegmentType::Uuencoded && s.is_attachment);
}

Segment make_segment(std::string_view file_or_text, SegmentType type, SegmentKind kind,
                     bool is_attachment, std::optional<std::string_view> display_name) {
    Segment s;
    (carries_text(type, is_attachment) ? s.text : s.file) = std::string(file_or_text);
    s.type = type;
    s.kind = kind;
    s.is_attachment = is_attachment;
    if (display_name) s.display_name = std::string(*display_name);
    return s;
}

}  // namespace

SegmentList& SegmentList::operator=(SegmentList&& other) noexcept {
    if (this == &other) return *this;
    const bool at_end = other.cursor_ == other.segments_.end();
    segments_ = std::move(other.segments_);
    cursor_ = at_end ? segments_.end() : other.cursor_;
    splice_ = other.splice_;
    body_begin_ = other.body_begin_;
    other.segments_.clear();
    other.cursor_ = other.segments_.end();
    other.splice_ = {};
    return *this;
}

void SegmentList::take_offset(std::int64_t line_position, bool html, bool qp) {
    if (splice_.first == 0) {
        splice_.first = line_position;
        splice_.first_html = html;
        splice_.first_qp = qp;
    } else {
        splice_.second = line_position;
        splice_.second_html = html;
        splice_.second_qp = qp;
    }
}

// An offset lies only where a plain text or HTML part of the body text itself ends: a text part
// whose text ends there (an empty one behind an attachment part marks nothing), and the closing
// line that directly follows an HTML part (or the delimiter behind the HTML root of a
// multipart/related, in front of its pictures). Its form follows the part's media type.
void SegmentList::find_splice_offsets(bool text_parts_end) {
    reset_splice_offsets();
    splice_.html_pending = false;
    const Segment* previous = nullptr;
    for (const Segment& segment : segments_) {
        const bool pending = std::exchange(splice_.html_pending, false);
        const bool boundary_line =
            segment.type == SegmentType::ClosingBoundary ||
            (segment.type == SegmentType::PartHeader && splice_.pending_related);
        if (segment.type == SegmentType::TextPart) {
            const bool behind_attachment = previous && previous->type == SegmentType::PartBody;
            if (text_parts_end && !behind_attachment && spliceable_text(segment) &&
                takes_disclaimer(segment))
                take_offset(segment.source_end, is_html_text(segment), quoted_printable(segment));
        } else if (boundary_line && pending && segment.source_begin > 0) {
            take_offset(segment.source_begin, true, splice_.pending_qp);
        } else if (takes_html_mark(segment)) {
            splice_.html_pending = true;
            splice_.pending_qp = quoted_printable(segment);
            splice_.pending_related = segment.related_root;
        }
        previous = &segment;
    }
}

Segment& SegmentList::append(Segment segment) {
    segments_.push_back(std::move(segment));
    cursor_ = std::prev(segments_.end());
    return *cursor_;
}

Segment& SegmentList::insert_after_cursor(Segment segment) {
    iterator behind = cursor_ == segments_.end() ? segments_.end() : std::next(cursor_);
    cursor_ = segments_.insert(behind, std::move(segment));
    return *cursor_;
}

Segment* SegmentList::first_of(SegmentType type) {
    for (Segment& s : segments_)
        if (s.type == type) return &s;
    return nullptr;
}

void SegmentList::clear() {
    segments_.clear();
    cursor_ = segments_.end();
}

std::string html_display_name(std::string_view path) {
    std::string name = quarantine_name(path);
    // The name's own extension gives way to ".HTM"; a name without one keeps all its digits.
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && name.size() - dot == kHtmlExtension.size()) name.resize(dot);
    return name + std::string(kHtmlExtension);
}

Segment& add_segment(MessageContext& msg, std::string_view file_or_text, SegmentType type,
                     SegmentKind kind, bool is_attachment,
                     std::optional<std::string_view> display_name, bool html,
                     std::string_view media_type) {
    try {
        Segment s = make_segment(file_or_text, type, kind, is_attachment, display_name);
        s.html = html;
        s.media_type = std::string(media_type);
        s.tnef = msg.tnef;
        s.uue = msg.uue;
        s.enclosed = msg.enclosed_parts;
        if (!s.display_name && html) s.display_name = html_display_name(s.file);
        if (stands_for_a_stretch(type, is_attachment)) s.source_begin = msg.line_position;
        if (type == SegmentType::TextPart) {
            // The text ends at the line being read; an empty one stands for nothing.
            // The body text file, a work file the split made.
            if (platform::file_size(platform::OwnPath(s.file)).value_or(0) > 0)
                s.source_begin = msg.segments.body_begin();
            s.source_end = msg.line_position;
        }
        return msg.segments.append(std::move(s));
    } catch (const std::bad_alloc&) {
        throw SegmentAllocationFailure("addstm");
    }
}

std::optional<FileStamp> file_stamp(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(status.st_size),
                     static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                         status.st_mtim.tv_nsec};
}

std::optional<FileStamp> file_stamp(const std::string& path) {
    struct stat st {};
    if (!platform::stat_resolved(path, st)) return std::nullopt;
    return file_stamp(st);
}

void open_body_stretch(MessageContext& msg) {
    const std::int64_t body = msg.message ? msg.message->tell() : 0;
    if (Segment* header = msg.segments.first_of(SegmentType::Header)) {
        header->source_begin = 0;
        header->source_end = body;
    }
    msg.segments.note_body_begin(body);
}

void close_source_stretches(MessageContext& msg, const WrittenStamps& written) {
    const Segment* claimed = msg.segments.first_of(SegmentType::ClaimedFile);
    // One look at the claimed file serves its stretch's end and its stamp.
    struct stat claimed_status {};
    const bool claimed_found = claimed && platform::stat_resolved(claimed->file, claimed_status);
    std::int64_t next_begin = claimed_found ? static_cast<std::int64_t>(claimed_status.st_size) : 0;
    // Backwards: each open stretch ends where the one behind it begins.
    for (auto it = msg.segments.end(); it != msg.segments.begin();) {
        Segment& s = *--it;
        if (names_part_file(s)) {
            const auto stamp = written.find(s.file);
            s.as_split = stamp != written.end() ? std::optional(stamp->second) : file_stamp(s.file);
        } else if (s.type == SegmentType::ClaimedFile) {
            s.as_split = &s == claimed ? (claimed_found ? file_stamp(claimed_status) : std::nullopt)
                                       : file_stamp(s.file);
        }
        if (s.source_begin < 0) continue;
        if (s.source_end < 0) s.source_end = std::max(next_begin, s.source_begin);
        next_begin = s.source_begin;
    }
    msg.segments.find_splice_offsets(!single_body_in_own_file(msg));
}

bool stretches_in_order(const SegmentList& segments) {
    std::int64_t behind = 0;
    for (const Segment& s : segments) {
        if (s.source_begin < 0) continue;
        if (s.source_begin < behind || s.source_end < s.source_begin) return false;
        behind = s.source_end;
    }
    return true;
}

Segment& insert_segment_after(MessageContext& msg, std::string_view file_or_text, SegmentType type,
                              SegmentKind kind, bool is_attachment,
                              std::optional<std::string_view> display_name) {
    try {
        return msg.segments.insert_after_cursor(
            make_segment(file_or_text, type, kind, is_attachment, display_name));
    } catch (const std::bad_alloc&) {
        throw SegmentAllocationFailure("addstmx");
    }
}

bool is_generic_part(const Segment& s) {
    return s.display_name && has_extension(*s.display_name, kGenericPart) && !s.declared;
}

}  // namespace engine
