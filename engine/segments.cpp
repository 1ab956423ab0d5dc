#include "engine/segments.h"

#include "engine/message_context.h"
#include "engine/strings.h"

namespace engine {

namespace {

constexpr std::string_view kHtmlExtension = ".HTM";

bool takes_html_mark(const Segment& s) {
    return s.type == SegmentType::PartBody && s.html &&
           (s.kind == SegmentKind::Copy || s.kind == SegmentKind::QuotedPrintable ||
            s.kind == SegmentKind::PartQuotedPrintable);
}

Segment make_segment(std::string_view path, SegmentType type, SegmentKind kind, bool value,
                     std::optional<std::string_view> display_name) {
    Segment s;
    s.path = std::string(path);
    s.type = type;
    s.kind = kind;
    s.value = value;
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
    other.segments_.clear();
    other.cursor_ = other.segments_.end();
    other.splice_ = {};
    return *this;
}

void SegmentList::take_offset(std::int64_t line_position, bool html) {
    if (splice_.first == 0) {
        splice_.first = line_position;
        splice_.first_html = html;
    } else {
        splice_.second = line_position;
        splice_.second_html = html;
    }
}

void SegmentList::record_splice_offsets(const Segment& segment, std::int64_t line_position) {
    if (segment.type == SegmentType::TextPart) {
        take_offset(line_position, segment.html);
    } else if (takes_html_mark(segment) && !splice_.html_pending) {
        splice_.html_pending = true;
    } else if (segment.type == SegmentType::ClosingBoundary && splice_.html_pending) {
        // The insertion point of an HTML part that is not base64: the line that closes it.
        take_offset(line_position, true);
        splice_.html_pending = false;
    }
}

Segment& SegmentList::append(Segment segment, std::int64_t line_position) {
    record_splice_offsets(segment, line_position);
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

Segment& add_segment(MessageContext& msg, std::string_view path, SegmentType type,
                     SegmentKind kind, bool value,
                     std::optional<std::string_view> display_name, bool html) {
    try {
        Segment s = make_segment(path, type, kind, value, display_name);
        s.html = html;
        s.tnef = msg.tnef;
        s.uue = msg.uue;
        if (!s.display_name && html) s.display_name = html_display_name(path);
        return msg.segments.append(std::move(s), msg.line_position);
    } catch (const std::bad_alloc&) {
        throw SegmentAllocationFailure("addstm");
    }
}

Segment& insert_segment_after(MessageContext& msg, std::string_view path, SegmentType type,
                              SegmentKind kind, bool value,
                              std::optional<std::string_view> display_name) {
    try {
        return msg.segments.insert_after_cursor(
            make_segment(path, type, kind, value, display_name));
    } catch (const std::bad_alloc&) {
        throw SegmentAllocationFailure("addstmx");
    }
}

}  // namespace engine
