// Reading an open file to its end in one string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The rest of an open file, read into a string sized for `size` bytes and one more, so that the
// end shows in the first read (a small buffer when the size is 0); a file that grows meanwhile
// makes it grow. Nothing on a read error.
std::optional<std::string> read_to_end(int fd, std::uint64_t size);

}  // namespace platform
