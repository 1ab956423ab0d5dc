// A file being fetched into the temporary update directory. It is received under a temporary
// name beside its own, held under an exclusive flock (so that emptying the directory is refused
// while it is written), and renamed over its own name only once complete: an error never
// truncates a file already there. Neither name is ever reached through a symbolic link: the
// temporary file is created new (O_EXCL, O_NOFOLLOW), and a name that exists as anything but a
// regular file of our own user is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/textstream.h"

namespace downloader {

class FetchedFile {
public:
    // Creates (or truncates) the temporary file of `path` and locks it.
    static platform::Result<FetchedFile> create(const std::string& path);

    FetchedFile(FetchedFile&& other) noexcept;
    FetchedFile& operator=(FetchedFile&& other) noexcept;
    FetchedFile(const FetchedFile&) = delete;
    FetchedFile& operator=(const FetchedFile&) = delete;
    ~FetchedFile();  // discards what was not committed

    bool write(std::string_view bytes);
    // Bytes written so far.
    std::int64_t received() const { return received_; }
    // Flushes, syncs and renames the received file over `path`.
    platform::Status commit();
    // Closes and deletes what was received.
    void discard();

    const std::string& path() const { return path_; }

private:
    FetchedFile(std::string path, std::string temp, platform::TextStream stream)
        : path_(std::move(path)), temp_(std::move(temp)), stream_(std::move(stream)) {}

    std::string path_;
    std::string temp_;
    std::optional<platform::TextStream> stream_;
    std::int64_t received_ = 0;
};

// The temporary name a file is received under.
std::string partial_name(std::string_view path);

// Readies the temporary file of `path` for an FTP transfer into it and returns the bytes it
// keeps: 0 after removing what an earlier run left, or with `resume` the length of a partial
// file shorter than `limit` (the temporary file, else `path` itself, which is then moved to the
// temporary name, so that the finished file takes the place of the old one only whole).
// A file with a second name (a hard link) is never continued.
platform::Result<std::int64_t> ready_partial(const std::string& path, bool resume,
                                             std::int64_t limit);

// Nothing has the name (resolved without case), or a regular file of our own user has it; a
// symbolic link is not followed.
bool own_regular_file_or_missing(const std::string& path);

}  // namespace downloader
