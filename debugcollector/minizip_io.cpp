#include "debugcollector/minizip_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace debugcollector {
namespace {

// The descriptor a handle goes through, and the stdio mode it is used in.
struct Descriptor {
    int fd;
    const char* mode;
};

// `opaque` points at the Descriptor; the name is unused. The handle gets a duplicate (O_CLOEXEC).
voidpf ZCALLBACK open_descriptor(voidpf opaque, const void*, int) {
    const auto* d = static_cast<const Descriptor*>(opaque);
    const int copy = ::fcntl(d->fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    FILE* file = ::fdopen(copy, d->mode);
    if (!file) ::close(copy);
    return file;
}

// minizip calls the open function only from within unzOpen2_64 / zipOpen2_64 and the other
// stdio functions ignore `opaque`, so pointing it at a local is enough.
zlib_filefunc64_def through(Descriptor& d) {
    zlib_filefunc64_def io;
    fill_fopen64_filefunc(&io);
    io.zopen64_file = open_descriptor;
    io.opaque = &d;
    return io;
}

}  // namespace

UnzHandle open_for_reading(int fd) {
    Descriptor d{fd, "rb"};
    zlib_filefunc64_def io = through(d);
    return UnzHandle(unzOpen2_64("", &io));
}

ZipHandle open_for_writing(int fd) {
    Descriptor d{fd, "wb"};
    zlib_filefunc64_def io = through(d);
    return ZipHandle(zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io));
}

int close_zip(ZipHandle& zip) {
    const int result = zipClose(zip.get(), nullptr);
    zip.release();
    return result;
}

}  // namespace debugcollector
