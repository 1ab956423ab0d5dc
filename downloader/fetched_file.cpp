#include "downloader/fetched_file.h"

#include "downloader/bounds.h"
#include "platform/files.h"

#include <cerrno>
#include <optional>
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

// Bytes of a regular file of ours with one name; nothing when there is none such.
std::optional<std::int64_t> continuable_size(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

platform::Status remove_if_there(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return platform::Error::from_errno("cannot remove " + path, errno);
}

}  // namespace

platform::Result<std::int64_t> ready_partial(const std::string& path, bool resume,
                                             std::int64_t limit) {
    const std::string target = platform::resolve(path);
    const std::string temp = partial_name(target);
    for (const std::string& p : {target, temp})
        if (!own_regular_file_or_missing(p)) return refused(p);
    if (resume) {
        if (auto partial = continuable_size(temp); partial && *partial < limit) return *partial;
        const auto short_file = continuable_size(target);
        if (short_file && *short_file < limit && !platform::exists(temp)) {
            if (platform::Status moved = platform::move_noreplace_exact(target, temp); !moved)
                return moved.error();
            return *short_file;
        }
    }
    if (platform::Status gone = remove_if_there(temp); !gone) return gone.error();
    return std::int64_t{0};
}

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
