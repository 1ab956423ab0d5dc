// Case-insensitive comparison of names (ASCII folding, as file names and settings keys compare).
#pragma once

#include <string>
#include <string_view>

namespace platform {

char fold_upper(char c);
char fold_lower(char c);
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// Windows-1252 aware folding for CharLowerA/CharUpperA-style whole-string case changes.
std::string to_lower_ansi(std::string_view text);

// A name that can stand as one directory entry: not empty, not "." or "..", without '/', '\',
// ':' or a control character. Names taken from mail or from a peer must pass before they name
// a file.
bool is_plain_name(std::string_view name);

}  // namespace platform
