#include "engine/boundaries.h"

#include <algorithm>

namespace engine {

namespace {

constexpr std::string_view kLead = "--";
constexpr std::string_view kClosingTail = "--";

std::string_view without_padding(std::string_view line) {
    const std::size_t end = line.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1);
}

std::string_view without_leading_dashes(std::string_view text) {
    const std::size_t start = text.find_first_not_of('-');
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

const std::string& current_entry(const MessageContext& msg) {
    return msg.boundary_table[static_cast<std::size_t>(
        std::clamp(msg.depth, 0, bounds::kDeepestBoundary))];
}

}  // namespace

std::string expected_boundary(const MessageContext& msg, BoundaryForm form) {
    std::string text = current_entry(msg);
    if (form == BoundaryForm::closing) text += kClosingTail;
    return text;
}

bool matches_between_parts(std::string& line, std::string_view expected, BoundaryForm form) {
    const std::string_view text = without_padding(line);
    bool match = text == expected;
    if (!match && text.starts_with('-') && (form == BoundaryForm::delimiter || text.ends_with('-')))
        match = without_leading_dashes(text) == without_leading_dashes(expected);
    if (match) line = std::string(expected);
    return match;
}

bool ends_part(const MessageContext& msg, std::string_view line) {
    const std::string_view text = without_padding(line);
    const std::string& entry = current_entry(msg);
    if (!text.starts_with(entry)) return false;
    const std::string_view rest = text.substr(entry.size());
    return rest.empty() || rest == kClosingTail;
}

void enter_multipart(MessageContext& msg, std::string_view boundary) {
    msg.depth = std::min(msg.depth + 1, bounds::kDeepestBoundary);
    msg.boundary_table[static_cast<std::size_t>(msg.depth)] =
        std::string(kLead) + std::string(boundary);
}

}  // namespace engine
