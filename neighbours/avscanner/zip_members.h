// Zip members the scan library cannot open. libclamav passes over a member packed with a method
// it cannot unpack (LZMA, method 14, among others) without a word, and the archive would pass as
// clean with that member never read; so every zip the library meets (a file, or one it took out
// of a mail or another archive) is looked at here too.
#pragma once

#include <optional>
#include <string>

namespace avscanner {

// Why the zip archive open as `fd` cannot be scanned whole: its first member packed with a
// compression method the scan library cannot unpack, or nothing. An archive minizip cannot read
// is left to the library's own verdict.
std::optional<std::string> unopenable_zip_member(int fd);

}  // namespace avscanner
