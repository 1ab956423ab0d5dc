// Reading an open file to its end in one string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The rest of an open file, read into a string sized for `size` bytes and one more, so that the
// end shows in the first read (a small buffer when the size is 0); a file that grows meanwhile
// makes it grow. `size` is what fstat showed of a regular file: a read that comes short once that
// many bytes are in is taken for the end. Nothing on a read error.
std::optional<std::string> read_to_end(int fd, std::uint64_t size);

// The same from byte `offset` on, whatever the descriptor's position (which stays as it is);
// `size` is then the bytes that fstat shows from there.
std::optional<std::string> read_to_end_at(int fd, std::uint64_t offset, std::uint64_t size);

}  // namespace platform
