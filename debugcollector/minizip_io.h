// minizip handles that close themselves, opened with O_CLOEXEC so that no program we start
// inherits the archive.
#pragma once

#include <memory>
#include <string>
#include <zip.h>
#include <unzip.h>

namespace debugcollector {

struct UnzCloser {
    void operator()(void* file) const { unzClose(file); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// Closing without writing the central directory is left to close_zip(); a handle dropped on an
// error path is closed all the same.
struct ZipCloser {
    void operator()(void* file) const { zipClose(file, nullptr); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

// Opens the archive open on `fd` for reading, through a duplicate of it (the descriptor stays
// ours, and no name is looked up again); null when it is not one.
UnzHandle open_for_reading(int fd);

// A new archive written to the open descriptor `fd` (a fresh, empty file). The descriptor stays
// ours: the handle writes through a duplicate of it.
ZipHandle open_for_writing(int fd);

// Writes the central directory and closes; the minizip result.
int close_zip(ZipHandle& zip);

}  // namespace debugcollector
