#include "debugcollector/minizip_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace debugcollector {
namespace {

// The stdio mode of a minizip open mode, with 'e' for O_CLOEXEC.
const char* stdio_mode(int mode) {
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) return "rbe";
    if (mode & ZLIB_FILEFUNC_MODE_EXISTING) return "r+be";
    if (mode & ZLIB_FILEFUNC_MODE_CREATE) return "wbe";
    return nullptr;
}

voidpf ZCALLBACK open_path(voidpf, const void* filename, int mode) {
    const char* m = stdio_mode(mode);
    if (!filename || !m) return nullptr;
    return std::fopen(static_cast<const char*>(filename), m);
}

// `opaque` points at the descriptor to write through; the name is unused.
voidpf ZCALLBACK open_descriptor(voidpf opaque, const void*, int) {
    const int fd = *static_cast<const int*>(opaque);
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE* file = ::fdopen(copy, "wb");
    if (!file) ::close(copy);
    return file;
}

}  // namespace

UnzHandle open_for_reading(const std::string& path) {
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = open_path;
    return UnzHandle(unzOpen2_64(path.c_str(), &io));
}

ZipHandle open_for_writing(int fd) {
    // minizip calls the open function only from within zipOpen2_64 and the other stdio
    // functions ignore `opaque`, so pointing it at the parameter is enough.
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = open_descriptor;
    io.opaque = &fd;
    return ZipHandle(zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io));
}

int close_zip(ZipHandle& zip) {
    const int result = zipClose(zip.get(), nullptr);
    zip.release();
    return result;
}

}  // namespace debugcollector
