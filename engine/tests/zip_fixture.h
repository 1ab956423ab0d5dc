// Zips made for the tests with the zip library itself, so that any name, time and content can
// stand in them, hostile ones included.
#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine::testing {

struct ZipMember {
    std::string name;
    std::string bytes;
    std::uint32_t dos_time = 0x5A6B3C4D;  // 2025-03-11 07:34:26
};

inline void write_zip(const std::string& path, const std::vector<ZipMember>& members,
                      int level = Z_DEFAULT_COMPRESSION) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) throw std::runtime_error("cannot create " + path);
    for (const ZipMember& m : members) {
        zip_fileinfo info{};
        info.dosDate = m.dos_time;
        if (zipOpenNewFileInZip(zip, m.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                level == 0 ? 0 : Z_DEFLATED, level) != ZIP_OK ||
            (!m.bytes.empty() &&
             zipWriteInFileInZip(zip, m.bytes.data(), static_cast<unsigned>(m.bytes.size())) !=
                 ZIP_OK) ||
            zipCloseFileInZip(zip) != ZIP_OK)
            throw std::runtime_error("cannot add " + m.name);
    }
    if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path);
}

// A name of `size` bytes that is otherwise a plain file name.
inline std::string long_name(std::size_t size) { return std::string(size - 4, 'n') + ".txt"; }

// Offset of the n-th record with the signature "PK<a><b>" in a zip's bytes.
inline std::size_t zip_record(const std::string& zip, char a, char b, int n) {
    const std::string signature{'P', 'K', a, b};
    std::size_t at = zip.find(signature);
    for (; n > 0 && at != std::string::npos; --n) at = zip.find(signature, at + 1);
    if (at == std::string::npos) throw std::runtime_error("no such zip record");
    return at;
}
inline std::size_t local_header(const std::string& zip, int n) { return zip_record(zip, 3, 4, n); }
inline std::size_t central_record(const std::string& zip, int n) { return zip_record(zip, 1, 2, n); }

inline void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t get_u32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Member n declares `size` uncompressed bytes, in its local header and in the central directory
// alike, as a zip made to lie would.
inline std::string with_declared_size(std::string zip, int n, std::uint32_t size) {
    put_u32(zip, local_header(zip, n) + 22, size);
    put_u32(zip, central_record(zip, n) + 24, size);
    return zip;
}
inline std::uint32_t declared_size(const std::string& zip, int n) {
    return get_u32(zip, central_record(zip, n) + 24);
}

}  // namespace engine::testing
