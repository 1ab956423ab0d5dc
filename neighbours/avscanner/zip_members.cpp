#include "neighbours/avscanner/zip_members.h"

#include <unzip.h>

#include <array>
#include <string_view>

namespace avscanner {

namespace {

// Compression methods the scan library unpacks: stored, imploded, deflated, deflate64, bzip2.
constexpr unsigned long kUnpacked[] = {0, 6, 8, 9, 12};
// Bytes of a member's name that the report shows.
constexpr std::size_t kNameShown = 255;

bool unpacked(unsigned long method) {
    for (unsigned long m : kUnpacked)
        if (m == method) return true;
    return false;
}

struct Archive {
    unzFile file;
    ~Archive() {
        if (file) unzClose(file);
    }
};

}  // namespace

std::optional<std::string> unopenable_zip_member(int fd) {
    // The library's descriptor, opened anew so that its offset stays where the library left it.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Archive archive{unzOpen64(path.c_str())};
    if (!archive.file) return std::nullopt;
    for (int err = unzGoToFirstFile(archive.file); err == UNZ_OK;
         err = unzGoToNextFile(archive.file)) {
        unz_file_info64 info{};
        std::array<char, kNameShown + 1> name{};
        if (unzGetCurrentFileInfo64(archive.file, &info, name.data(), name.size() - 1, nullptr, 0,
                                    nullptr, 0) != UNZ_OK)
            return std::nullopt;
        if (unpacked(info.compression_method)) continue;
        return "zip member " + std::string(name.data()) + " is packed with compression method " +
               std::to_string(info.compression_method) + ", which the scan library cannot unpack";
    }
    return std::nullopt;
}

}  // namespace avscanner
