// Writing a whole buffer to a descriptor.
#pragma once

#include <string_view>

namespace platform {

// Writes every byte of `bytes` to `fd`, going on after a short write and after EINTR. False on
// any error, with errno saying why; a write that takes nothing (the disk is full) is ENOSPC.
bool write_all(int fd, std::string_view bytes);

}  // namespace platform
