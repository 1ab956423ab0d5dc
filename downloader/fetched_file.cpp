#include "downloader/fetched_file.h"

#include "downloader/bounds.h"
#include "platform/files.h"

namespace downloader {

std::string partial_name(std::string_view path) {
    return std::string(path) + std::string(kPartialSuffix);
}

platform::Result<FetchedFile> FetchedFile::create(const std::string& path) {
    std::string temp = partial_name(path);
    auto stream = platform::TextStream::open(temp, platform::TextStream::Mode::Write,
                                             /*binary=*/true, /*deny_sharing=*/true);
    if (!stream) return stream.error();
    return FetchedFile(path, std::move(temp), std::move(stream.value()));
}

FetchedFile::FetchedFile(FetchedFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::move(other.temp_)), stream_(std::move(other.stream_)) {
    other.stream_.reset();
}

FetchedFile& FetchedFile::operator=(FetchedFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temp_ = std::move(other.temp_);
        stream_ = std::move(other.stream_);
        other.stream_.reset();
    }
    return *this;
}

FetchedFile::~FetchedFile() { discard(); }

bool FetchedFile::write(std::string_view bytes) { return stream_ && stream_->write(bytes); }

platform::Status FetchedFile::commit() {
    if (!stream_) return platform::Error{EBADF, "nothing received for " + path_};
    if (!stream_->sync() || stream_->failed()) {
        const int code = errno;
        discard();
        return platform::Error::from_errno("cannot write " + temp_, code ? code : EIO);
    }
    // Renamed while still locked, so the complete file is never open to a delete.
    platform::Status moved = platform::move_replace(temp_, path_);
    if (!moved) {
        discard();
        return moved;
    }
    stream_->close();
    stream_.reset();
    return {};
}

void FetchedFile::discard() {
    if (!stream_) return;
    stream_->close();
    stream_.reset();
    (void)platform::remove_file(temp_);
}

}  // namespace downloader
