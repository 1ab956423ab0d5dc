// Small text helpers of the downloader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace downloader {

// Trims blanks and control characters (every byte up to ' ') at both ends.
std::string_view trim(std::string_view text);
// Trims blanks and tabs only: a name a peer sent keeps every other byte, so that a control
// character at its end makes it no plain name rather than another name.
std::string_view trim_blanks(std::string_view text);

// A whole decimal integer with an optional sign, leading blanks allowed ("-5", " 21"); nothing
// else may follow. Empty text, "21a" and values outside 32 bits are no integer.
std::optional<std::int32_t> to_integer(std::string_view text);

// A size in bytes: decimal digits only, at most kMaxListedSize.
std::optional<std::int64_t> to_size(std::string_view text);

// A port setting as the socket takes it: 1 to kMaxPort, else 0 (which no connection reaches).
std::uint16_t port_of(std::string_view text);

// The size label of the window: the size in kilobytes of 1000 bytes, rounded up, then " KB"
// (3,000,000 bytes show "3000 KB", 1 byte "1 KB", an empty file "0 KB").
std::string size_label(std::int64_t bytes);

// Text that names something from outside in a log line: control characters and bytes a line
// must not hold are shown as \xNN; only the first kMaxQuote bytes are quoted, a longer text
// ends in "... (<n> bytes)".
std::string printable(std::string_view text);

}  // namespace downloader
