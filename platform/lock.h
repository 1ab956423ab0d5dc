// Lock files and the lock-file probe on flock.
//
// An owner opens its lock file (created if missing), takes flock(LOCK_EX | LOCK_NB), checks that
// the path still names the file it locked (a probe may have unlinked it in between) and keeps the
// descriptor for its whole run. A probe takes the same lock: held by another means the owner
// runs; free means the file is stale, and the probe unlinks it.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

class LockFile {
public:
    // Fails with EWOULDBLOCK when another owner holds the lock, or with the error that kept the
    // file from being created.
    static Result<LockFile> acquire(std::string_view path);

    LockFile(LockFile&&) noexcept;
    LockFile& operator=(LockFile&&) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();  // releases the lock; the file stays on disk

    void release();
    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    explicit LockFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

enum class ProbeResult {
    Missing,  // no such file
    Deleted,  // the file was stale and is gone now
    Refused,  // its owner runs
};

ProbeResult probe_lock(std::string_view path);

// True while another open file description holds an exclusive flock on the file.
bool locked_elsewhere(std::string_view path);

}  // namespace platform
