/*
 * Keeps one multipart boundary per nesting depth in the message's boundary table, each stored with
 * its leading "--", and answers whether a body line is a delimiter or closing line of the current
 * or an enclosing multipart. enter_multipart raises msg.depth and fills that slot. Every reader
 * clamps the depth to 0..kDeepestBoundary, so a negative depth reads slot 0. A line counts as a
 * boundary line only when, after trailing blanks and TABs are trimmed, it equals an entry or the
 * entry followed by "--". matches_between_parts accepts a looser form and rewrites the line to the
 * expected text.
 */
#include "engine/mime/boundaries.h"

#include <algorithm>

namespace engine {

namespace {

constexpr std::string_view kLead = "--";
constexpr std::string_view kClosingTail = "--";

// A line of only blanks and TABs gives an empty view, so it never matches a usable entry.
std::string_view without_padding(std::string_view line) {
    const std::size_t end = line.find_last_not_of(" \t");
    return end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1);
}

// A string of only dashes gives an empty view.
std::string_view without_leading_dashes(std::string_view text) {
    const std::size_t start = text.find_first_not_of('-');
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

// Clamping keeps the table index in range: a depth of -1 reads slot 0, and a depth past the
// deepest reads the deepest slot.
int current_depth(const MessageContext& msg) {
    return std::clamp(msg.depth, 0, bounds::kDeepestBoundary);
}

const std::string& entry_at(const MessageContext& msg, int depth) {
    return msg.boundary_table[static_cast<std::size_t>(depth)];
}

const std::string& current_entry(const MessageContext& msg) {
    return entry_at(msg, current_depth(msg));
}

// An entry holds a boundary: a control byte in it came from a reading whose lines the body
// shows (the split read ahead to choose it).
bool usable_entry(std::string_view entry) { return entry.size() > kLead.size(); }

// Exactly the delimiter or the closing line of `entry`, trailing blanks and TABs ignored.
bool is_boundary_line_of(std::string_view entry, std::string_view line) {
    // With entry "--b", the trimmed line "--b" or "--b--" matches, but "--bx" and "--b-" do not.
    if (!usable_entry(entry) || !entry.starts_with(kLead)) return false;
    const std::string_view text = without_padding(line);
    if (!text.starts_with(entry)) return false;
    const std::string_view rest = text.substr(entry.size());
    return rest.empty() || rest == kClosingTail;
}

}  // namespace

// The closing form is the entry plus "--", for example "--b--".
std::string expected_boundary(const MessageContext& msg, BoundaryForm form) {
    std::string text = current_entry(msg);
    if (form == BoundaryForm::closing) text += kClosingTail;
    return text;
}

// An exact match is tried first. Otherwise a line that starts with '-' is compared with both sides
// stripped of leading dashes, so "---b" matches the expected "--b". For the closing form the line
// must also end in '-'. On a match the line is replaced by the expected text, which drops its
// padding and extra dashes.
bool matches_between_parts(std::string& line, std::string_view expected, BoundaryForm form) {
    const std::string_view text = without_padding(line);
    bool match = text == expected;
    if (!match && text.starts_with('-') && (form == BoundaryForm::delimiter || text.ends_with('-')))
        match = without_leading_dashes(text) == without_leading_dashes(expected);
    if (match) line = std::string(expected);
    return match;
}

// Rejects an empty boundary and any boundary holding a C0 control byte or DEL.
bool usable_boundary(std::string_view boundary) {
    return !boundary.empty() && std::none_of(boundary.begin(), boundary.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

bool current_boundary_usable(const MessageContext& msg) {
    return usable_entry(current_entry(msg));
}

// Checks the current entry first, then every enclosing depth.
bool ends_part(const MessageContext& msg, std::string_view line) {
    return is_boundary_line_of(current_entry(msg), line) ||
           enclosing_depth_ended_by(msg, line).has_value();
}

// Searches from the depth just outside the current one down to 0, so the innermost enclosing match
// is returned.
std::optional<int> enclosing_depth_ended_by(const MessageContext& msg, std::string_view line) {
    if (!line.starts_with(kLead)) return std::nullopt;
    for (int depth = current_depth(msg) - 1; depth >= 0; --depth)
        if (is_boundary_line_of(entry_at(msg, depth), line)) return depth;
    return std::nullopt;
}

// Builds the stored form, "--" plus the boundary, so the same rules apply to a boundary that is
// not in the table.
bool is_boundary_line_for(std::string_view boundary, std::string_view line) {
    return is_boundary_line_of(std::string(kLead) + std::string(boundary), line);
}

// Unlike ends_part, this returns false outright while no multipart is open (negative depth).
bool ends_open_multipart(const MessageContext& msg, std::string_view line) {
    if (!line.starts_with(kLead) || msg.depth < 0) return false;
    for (int depth = current_depth(msg); depth >= 0; --depth)
        if (is_boundary_line_of(entry_at(msg, depth), line)) return true;
    return false;
}

// The longest entry over the open depths plus the two closing dashes. At a negative depth it
// measures slot 0.
std::size_t longest_closing_line(const MessageContext& msg) {
    std::size_t longest = 0;
    for (int depth = current_depth(msg); depth >= 0; --depth)
        longest = std::max(longest, entry_at(msg, depth).size());
    return longest + kClosingTail.size();
}

// From -1 the first multipart lands in slot 0. At the deepest depth, min keeps the depth there, so
// a deeper boundary overwrites the deepest slot.
void enter_multipart(MessageContext& msg, std::string_view boundary) {
    msg.depth = std::min(msg.depth + 1, bounds::kDeepestBoundary);
    msg.boundary_table[static_cast<std::size_t>(msg.depth)] =
        std::string(kLead) + std::string(boundary);
}

}  // namespace engine
