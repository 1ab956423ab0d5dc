// Multipart boundaries of the body split: the comparison of a line with the delimiter or the
// closing line of the multipart being read, and the boundary table's depth.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/message_context.h"

namespace engine {

enum class BoundaryForm {
    delimiter,  // "--" and the boundary: a part begins
    closing,    // "--", the boundary and "--": the multipart ends
};

// The entry of the current depth in the given form.
std::string expected_boundary(const MessageContext& msg, BoundaryForm form);

// Between parts: the line matches when it equals the expected text, or when, with its leading
// '-' characters and those of the text skipped, the rests are equal (a closing line must then
// also end with '-'). A matching line is rewritten to the expected text. Trailing blanks and
// TABs of the line (transport padding) are ignored.
bool matches_between_parts(std::string& line, std::string_view expected, BoundaryForm form);

// A boundary that tells its lines from text: not empty, and without a NUL or any other control
// byte (mail readers do not agree on how such a boundary is read). A multipart without one is
// read as one unstructured body.
bool usable_boundary(std::string_view boundary);

// The entry of the current depth holds a usable boundary.
bool current_boundary_usable(const MessageContext& msg);

// Inside a part: the line ends the part when it is exactly the delimiter or the closing line of
// the current depth or of any depth enclosing it, trailing blanks and TABs ignored.
bool ends_part(const MessageContext& msg, std::string_view line);

// The depth below the current one (innermost first) whose delimiter or closing line the line is
// exactly, trailing blanks and TABs ignored: an unclosed inner multipart ends there, as every
// reader of nested multiparts treats it. Nothing when it is none of them.
std::optional<int> enclosing_depth_ended_by(const MessageContext& msg, std::string_view line);

// Exactly the delimiter or the closing line of `boundary`, trailing blanks and TABs ignored,
// whatever bytes the boundary holds.
bool is_boundary_line_for(std::string_view boundary, std::string_view line);

// Exactly the delimiter or the closing line of the current depth or one enclosing it.
bool ends_open_multipart(const MessageContext& msg, std::string_view line);

// The longest closing line of the depths open now, so that a line read ahead whole for the
// boundary comparisons is read no further than any of them could reach.
std::size_t longest_closing_line(const MessageContext& msg);

// A nested multipart with this boundary begins: the depth goes up by one, but never past the
// table's last entry, which a deeper multipart takes over.
void enter_multipart(MessageContext& msg, std::string_view boundary);

}  // namespace engine
