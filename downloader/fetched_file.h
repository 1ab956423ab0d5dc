// A file being fetched into the temporary update directory. It is received under a temporary
// name beside its own, held under an exclusive flock (so that emptying the directory is refused
// while it is written), and renamed over its own name only once complete: an error never
// truncates a file already there.
#pragma once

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
};

// The temporary name a file is received under.
std::string partial_name(std::string_view path);

}  // namespace downloader
