// Adding a file to an open archive, and the DOS times of files.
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

int open_member(zipFile archive, std::string_view name, std::uint32_t dos_time, int level) {
    zip_fileinfo info{};
    info.dosDate = dos_time;
    const std::string member(name);
    return zipOpenNewFileInZip(archive, member.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                               level == 0 ? 0 : Z_DEFLATED, level);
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
    Buffer buffer = add_buffer();
    if (!buffer.data) {
        log_message(run, "ZIPFILE: Not enough memory for compression!\n");
        return kZipRefused;
    }
    if (int err = open_member(archive, name, file_dos_time(file).value_or(0), level);
        err != ZIP_OK) {
        log_message(run, "ZIPFILE: error in opening %s in zipfile!\n", file);
        return err;
    }
    auto in = platform::TextStream::open(file, platform::TextStream::Mode::Read, true);
    if (!in) {
        log_message(run, "ZIPFILE: error in opening %s for reading!\n", file);
        return -1;
    }
    int result = ZIP_OK;
    for (;;) {
        const std::size_t got = in->read({buffer.data.get(), buffer.size});
        if (got < buffer.size && in->failed()) {
            log_message(run, "ZIPFILE: Unable to read file!\n");
            result = -1;
            break;
        }
        if (got == 0) break;
        const int written = zipWriteInFileInZip(archive, buffer.data.get(),
                                                static_cast<unsigned>(got));
        if (written < 0) {
            log_message(run, "ZIPFILE: Unable to write into ZIP file!");
            result = written;
            break;
        }
    }
    in->close();
    if (result != ZIP_OK)
        log_message(run, "ZIPFILE: Unable to create ZIP file (error-code %s)!\n", result);
    return result;
}

}  // namespace engine
