// Records of one line each, as the test hooks write them (the message-box record, the starts of
// the recording stand-ins): fields separated by a character, with backslash, TAB, CR and LF
// inside a field written as \\ \t \r \n, so that a record never spans lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

std::string escape_field(std::string_view field);

// The field as it was escaped; nothing for an unknown or cut-off escape.
std::optional<std::string> unescape_field(std::string_view field);

// The parts of `text` between the separators; one part for text without a separator.
std::vector<std::string_view> split_fields(std::string_view text, char separator);

// Appends `line` (with its line end) to `path` in one write, so that records of processes
// writing at the same time never interleave. Creates the file when it is missing.
Status append_record_line(const std::string& path, std::string_view line);

}  // namespace platform
