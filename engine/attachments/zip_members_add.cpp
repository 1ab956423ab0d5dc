// Adding a file to an open archive, and the DOS times of files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <zlib.h>

#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "engine/attachments/zip_members.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/textstream.h"

namespace engine {

namespace {

struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

// The add buffer, smaller while that much memory cannot be had.
Buffer add_buffer() {
    for (std::size_t size = kAddBuffer; size >= kAddBufferStep / 2; size -= kAddBufferStep) {
        std::unique_ptr<char[]> data(new (std::nothrow) char[size]);
        if (data) return {std::move(data), size};
        if (size < kAddBufferStep) break;
    }
    return {};
}

// Bit 11 of a member's general-purpose flags: its name is UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
// "Made by" Windows NT, version 2.0, for a member with a UTF-8 name: readers take the names of
// members made on MS-DOS (host 0, the zip library's default) as code page 437, some whatever
// bit 11 says; the attributes stay MS-DOS ones either way.
constexpr uLong kMadeByNtfs = (11u << 8) | 20u;

bool has_eight_bit(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

int open_member(zipFile archive, std::string_view name, std::uint32_t dos_time, int level) {
    zip_fileinfo info{};
    info.dosDate = dos_time;
    const std::string member(name);
    // A name outside ASCII is UTF-8 and says so, so that readers show it as it was sent.
    const bool utf8 = has_eight_bit(name);
    return zipOpenNewFileInZip4_64(archive, member.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   level == 0 ? 0 : Z_DEFLATED, level, 0, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                   utf8 ? kMadeByNtfs : 0, utf8 ? kUtf8NameFlag : 0, 0);
}

// Adds `length` bytes of the open file from where it stands (to its end without a length).
int add_stream(const RunContext& run, platform::TextStream& in, const std::string& file,
               std::optional<std::uint64_t> length, std::string_view name, zipFile archive,
               int level, std::uint32_t dos_time) {
    Buffer buffer = add_buffer();
    if (!buffer.data) {
        log_message(run, "ZIPFILE: Not enough memory for compression!\n");
        return kZipRefused;
    }
    if (int err = open_member(archive, name, dos_time, level); err != ZIP_OK) {
        log_message(run, "ZIPFILE: error in opening %s in zipfile!\n", file);
        return err;
    }
    int result = ZIP_OK;
    std::uint64_t left = length.value_or(UINT64_MAX);
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size));
        const std::size_t got = in.read({buffer.data.get(), want});
        if (got < want && (in.failed() || length)) {
            log_message(run, "ZIPFILE: Unable to read file!\n");
            result = -1;
            break;
        }
        if (got == 0) break;
        left -= got;
        const int written = zipWriteInFileInZip(archive, buffer.data.get(),
                                                static_cast<unsigned>(got));
        if (written < 0) {
            log_message(run, "ZIPFILE: Unable to write into ZIP file!");
            result = written;
            break;
        }
    }
    if (result != ZIP_OK)
        log_message(run, "ZIPFILE: Unable to create ZIP file (error-code %s)!\n", result);
    return result;
}

}  // namespace

std::optional<std::uint32_t> file_dos_time(std::string_view path) {
    const auto seconds = platform::modification_time(path);
    if (!seconds) return std::nullopt;
    return platform::to_dos_datetime(*seconds);
}

platform::Status set_file_dos_time(std::string_view path, std::uint32_t dos_time) {
    return platform::set_modification_time(path, platform::from_dos_datetime(dos_time));
}

int add_file_to_zip(const RunContext& run, std::string_view path, std::string_view name,
                    zipFile archive, int level) {
    const std::string file = to_short_path(path);
    if (!file_exists_size(file)) return kZipRefused;
    auto in = platform::TextStream::open(file, platform::TextStream::Mode::Read, true);
    if (!in) {
        log_message(run, "ZIPFILE: error in opening %s for reading!\n", file);
        return -1;
    }
    return add_stream(run, in.value(), file, std::nullopt, name, archive, level,
                      file_dos_time(file).value_or(0));
}

int add_stretch_to_zip(const RunContext& run, std::string_view path, std::uint64_t offset,
                       std::uint64_t length, std::string_view name, zipFile archive, int level,
                       std::uint32_t dos_time) {
    const std::string file(path);
    auto in = platform::TextStream::open(file, platform::TextStream::Mode::Read, true);
    if (!in || !in->seek(static_cast<std::int64_t>(offset))) {
        log_message(run, "ZIPFILE: error in opening %s for reading!\n", file);
        return -1;
    }
    return add_stream(run, in.value(), file, length, name, archive, level, dos_time);
}

}  // namespace engine
