// Lock files on flock. Only a holder of the lock ever unlinks a lock file (the probe, after it
// checked that the path still names the file it locked), so an owner that finds its path naming
// the file it locked keeps that name for as long as it holds the lock.
#include "platform/lock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Rounds of open-lock-check before an owner or a probe gives up on a path that keeps changing
// under it (each round means a probe replaced the file in between).
constexpr int kMaxAttempts = 8;
// A probe holds a lock for a few system calls only; a lock found taken is retried this often
// before we conclude that an owner holds it.
constexpr int kBusyRetries = 5;
// Pause between those retries.
constexpr std::chrono::milliseconds kBusyPause{2};

// True when `path` names the file open on `fd`.
bool names_same_file(int fd, const std::string& path) {
    struct stat open_file{}, named{};
    if (::fstat(fd, &open_file) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

int open_for_lock(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // An existing file we may not write (or on a read-only mount) can still be locked.
        int saved = errno;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) errno = (errno == ENOENT) ? saved : errno;
    }
    return fd;
}

// flock(LOCK_EX | LOCK_NB), retried over the short time a probe may hold it, so that a probe is
// never taken for an owner. 0 or an errno.
int lock_exclusive(int fd) {
    for (int i = 0;; ++i) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK || i >= kBusyRetries) return err;
        std::this_thread::sleep_for(kBusyPause);
    }
}

}  // namespace

Result<LockFile> LockFile::acquire(std::string_view path_in) {
    int last_error = EWOULDBLOCK;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string path = resolve(path_in);
        UniqueFd fd(open_for_lock(path));
        if (fd.get() < 0) return Error::from_errno("cannot open lock file " + path);
        last_error = lock_exclusive(fd.get());
        if (last_error != 0 && !names_same_file(fd.get(), path)) continue;  // a probe replaced it
        if (last_error != 0) return Error::from_errno("lock file " + path + " is held", last_error);
        if (names_same_file(fd.get(), path)) return LockFile(fd.take());
        // A probe unlinked the file between our open and our lock: the lock guards nothing.
        last_error = ESTALE;
    }
    return Error::from_errno("cannot lock " + std::string(path_in), last_error);
}

LockFile::LockFile(LockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

LockFile::~LockFile() { release(); }

void LockFile::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
}

ProbeResult probe_lock(std::string_view path_in) {
    bool seen = false;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string path = resolve(path_in);
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.get() < 0) {
            if (errno == ENOENT) return seen ? ProbeResult::Deleted : ProbeResult::Missing;
            return ProbeResult::Refused;  // there, but we cannot tell whether it is held
        }
        seen = true;
        if (lock_exclusive(fd.get()) != 0) return ProbeResult::Refused;
        if (!names_same_file(fd.get(), path)) continue;  // replaced while we opened it
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ProbeResult::Refused;
        return ProbeResult::Deleted;
    }
    return ProbeResult::Refused;  // the path keeps changing: someone is taking it right now
}

bool locked_elsewhere(std::string_view path_in) {
    std::string path = resolve(path_in);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return false;
    return lock_exclusive(fd.get()) == EWOULDBLOCK;  // a lock we got goes with the close
}

}  // namespace platform
