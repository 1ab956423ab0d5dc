#include "downloader/fetched_file.h"

#include "downloader/bounds.h"
#include "platform/files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace downloader {

std::string partial_name(std::string_view path) {
    return std::string(path) + std::string(kPartialSuffix);
}

bool own_regular_file_or_missing(const std::string& path) {
    struct stat st {};
    if (::lstat(platform::resolve(path).c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

namespace {

platform::Error refused(const std::string& path) {
    return {EPERM, path + " is a link or not a regular file of ours; not followed"};
}

}  // namespace

platform::Result<FetchedFile> FetchedFile::create(const std::string& path) {
    std::string temp = partial_name(path);
    for (const std::string& p : {path, temp})
        if (!own_regular_file_or_missing(p)) return refused(p);
    // A temporary file of ours that an earlier run left goes; the new one is created afresh.
    if (platform::exists(temp)) {
        if (platform::Status gone = platform::remove_file(temp); !gone) return gone.error();
    }
    auto stream = platform::TextStream::open(temp, platform::TextStream::Mode::CreateNew,
                                             /*binary=*/true, /*deny_sharing=*/true);
    if (!stream) {
        if (stream.error().code == EEXIST || stream.error().code == ELOOP) return refused(temp);
        return stream.error();
    }
    return FetchedFile(path, std::move(temp), std::move(stream.value()));
}

FetchedFile::FetchedFile(FetchedFile&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      stream_(std::move(other.stream_)),
      received_(other.received_) {
    other.stream_.reset();
}

FetchedFile& FetchedFile::operator=(FetchedFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temp_ = std::move(other.temp_);
        stream_ = std::move(other.stream_);
        received_ = other.received_;
        other.stream_.reset();
    }
    return *this;
}

FetchedFile::~FetchedFile() { discard(); }

bool FetchedFile::write(std::string_view bytes) {
    if (!stream_ || !stream_->write(bytes)) return false;
    received_ += static_cast<std::int64_t>(bytes.size());
    return true;
}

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
