#include "engine/rebuild/signature_notice.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/mime/boundaries.h"
#include "engine/mime/content_parsers.h"
#include "engine/mime/media_types.h"
#include "engine/base/strings.h"
#include "platform/files.h"

namespace engine {

namespace {

constexpr std::string_view kBoundaryLead = "--";
constexpr std::string_view kClosingTail = "--";
constexpr std::string_view kNoticePartHeader = "Content-Type: text/plain; charset=us-ascii\n\n";

// Multiparts whose parts a signature covers (or that hold the message encrypted).
bool seals_its_parts(std::string_view media_type) {
    return media_type == "multipart/signed" || media_type == "multipart/encrypted";
}

std::string_view first_line(std::string_view lines) {
    return trim_right(lines.substr(0, lines.find('\n')));
}

// The multiparts open at a point of the segment list, outermost first, each by its delimiter
// line ("--" and its boundary).
class OpenMultiparts {
public:
    void open(std::string delimiter, bool sealed) { levels_.push_back({std::move(delimiter), sealed}); }

    // A part header's delimiter line: multiparts inside the one it belongs to were left without
    // their closing lines.
    void delimiter(std::string_view line) {
        if (auto at = find(line)) levels_.resize(*at + 1);
    }
    void closing(std::string_view line) {
        if (!line.ends_with(kClosingTail)) return;
        if (auto at = find(line.substr(0, line.size() - kClosingTail.size()))) levels_.resize(*at);
    }
    bool inside_sealed() const {
        return std::any_of(levels_.begin(), levels_.end(), [](const Level& l) { return l.sealed; });
    }

private:
    struct Level {
        std::string delimiter;
        bool sealed;
    };
    std::optional<std::size_t> find(std::string_view delimiter) const {
        for (std::size_t i = levels_.size(); i-- > 0;)
            if (levels_[i].delimiter == delimiter) return i;
        return std::nullopt;
    }
    std::vector<Level> levels_;
};

// A text part the notice may go in front of: as it came, and holding text (an empty one stands
// in front of the part that follows it, or in a preamble).
bool takes_notice(const Segment& s) {
    return s.type == SegmentType::TextPart && s.kind == SegmentKind::Copy &&
           s.status != SegmentStatus::Removed && platform::file_size(s.file).value_or(0) > 0;
}

}  // namespace

NoticePlace signature_notice_place(const MessageContext& msg) {
    if (!msg.signed_mail) return {};
    OpenMultiparts open;
    if (msg.body_kind == BodyKind::Multipart)
        open.open(msg.boundary_table[0], seals_its_parts(msg.header_media_type));
    const Segment* outside_text = nullptr;
    const Segment* any_text = nullptr;
    const Segment* ahead_of = nullptr;
    for (const Segment& s : msg.segments) {
        switch (s.type) {
        case SegmentType::PartHeader: {
            open.delimiter(first_line(s.text));
            const std::optional<std::string> type = part_content_type(s.text);
            const std::string media_type = type ? media_type_of(*type) : std::string();
            if (!media_type.starts_with("multipart/")) break;
            const std::string boundary = boundary_parameter(*type);
            if (!usable_boundary(boundary)) break;
            const bool sealed = seals_its_parts(media_type);
            if (sealed && !ahead_of && !open.inside_sealed() && s.status != SegmentStatus::Removed)
                ahead_of = &s;
            open.open(std::string(kBoundaryLead) + boundary, sealed);
            break;
        }
        case SegmentType::ClosingBoundary: open.closing(first_line(s.text)); break;
        case SegmentType::TextPart:
            if (!takes_notice(s)) break;
            if (!any_text) any_text = &s;
            if (!outside_text && !open.inside_sealed()) outside_text = &s;
            break;
        default: break;
        }
    }
    if (outside_text) return {outside_text, nullptr};
    if (ahead_of) return {nullptr, ahead_of};
    // The whole message is the signed part, or no level of it is: in front of the text part.
    return {any_text, nullptr};
}

std::string signature_notice_part(std::string_view part_header) {
    return std::string(first_line(part_header)) + "\n" + std::string(kNoticePartHeader) +
           std::string(kSignatureNotice);
}

}  // namespace engine
