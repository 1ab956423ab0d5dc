// Uuencoded blocks in a message body: the "begin" line that opens one, and the test whether a
// decoded block is a TNEF file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct BeginLine {
    unsigned long mode = 0;  // the octal mode; never 0
    std::string name;        // the rest of the line after the mode, as it came (299 at most)
};

// A line that begins "begin" and a blank or TAB (without case) followed by a non-zero octal
// mode opens a block;
// "begin the meeting" does not.
std::optional<BeginLine> parse_begin_line(std::string_view line);

// The file begins with the four bytes of the TNEF signature.
bool starts_with_tnef_signature(const std::string& path);

}  // namespace engine
