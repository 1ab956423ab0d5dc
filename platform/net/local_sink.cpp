/*
 * Puts a transfer's bytes either into a local file, opened without following symbolic links and
 * held under an exclusive flock, or into a caller's buffer with a byte cap. openFile() or
 * openMemory() comes first, and each starts with close(). setLimit() must follow the open, since
 * close() resets the file limit to none. write() empties a Replace file through begin() before its
 * first block. close(true) after a failed transfer removes a file this open created that is still
 * empty.
 */
#include "platform/net/local_sink.h"

#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/write_all.h"

namespace net {

using platform::Error;
using platform::Status;

Status LocalSink::openFile(const QByteArray& native, Mode mode) {
    close();
    created_ = false;
    // O_EXCL makes creation fail with EEXIST on any existing name, symbolic links included, and
    // only in that case is the existing file opened.
    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        created_ = true;
    } else if (errno == EEXIST) {
        // O_NONBLOCK: a planted FIFO must not hang the open; it is refused below.
        fd = ::open(native.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) {
        const int e = errno;
        // O_NOFOLLOW fails with ELOOP when the last path component is a symbolic link.
        if (e == ELOOP) return Error{e, native.toStdString() + " is a symbolic link; not followed"};
        return Error::from_errno("cannot open " + native.toStdString(), e);
    }
    struct stat st {};
    // A second name (a hard link planted beside it) would take the write somewhere else too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1) {
        ::close(fd);
        return Error{EPERM, native.toStdString() + " is not a regular file of our own"};
    }
    // An existing file was opened non-blocking; the flag is cleared so later writes block as
    // usual.
    if (!created_) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // LOCK_NB fails at once when another open file holds the lock, rather than waiting for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        return Error::from_errno("cannot lock " + native.toStdString(), e);
    }
    fd_ = fd;
    path_ = native;
    overLimit_ = false;
    // Append resumes at the current end; a 5-byte file gives offset 5.
    if (mode == Mode::Append) {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) {
            const int e = errno;
            close();
            return Error::from_errno("cannot seek " + native.toStdString(), e);
        }
        offset_ = end;
    } else {
        truncatePending_ = true;
    }
    return Status::success();
}

void LocalSink::openMemory(QByteArray* buffer, qsizetype limit) {
    close();
    overLimit_ = false;
    memory_ = buffer;
    memory_->clear();
    limit_ = limit;
}

Status LocalSink::begin() {
    if (!truncatePending_) return Status::success();
    truncatePending_ = false;
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0) {
        return Error::from_errno("cannot empty " + path_.toStdString());
    }
    return Status::success();
}

Status LocalSink::write(const QByteArray& block) {
    if (memory_) {
        // Nothing is appended on overflow: with limit 10, 8 bytes held and a 3-byte block, 11 > 10
        // fails.
        if (memory_->size() + block.size() > limit_) {
            overLimit_ = true;
            return Error{0, "listing too large"};
        }
        memory_->append(block);
        written_ += block.size();
        return Status::success();
    }
    if (fd_ < 0) return Error{0, "no local file"};
    if (Status s = begin(); !s) return s;
    // The limit counts the kept offset too: offset 5, 10 written, a 6-byte block and limit 20 give
    // 21 > 20, a refusal.
    if (fileLimit_ > 0 && offset_ + written_ + block.size() > fileLimit_) {
        overLimit_ = true;
        return Error{EFBIG, "more data than the " + std::to_string(fileLimit_) +
                                " bytes allowed for " + path_.toStdString()};
    }
    if (!platform::write_all(fd_, {block.constData(), static_cast<std::size_t>(block.size())}))
        return Error::from_errno("cannot write " + path_.toStdString());
    written_ += block.size();
    return Status::success();
}

void LocalSink::close(bool failed) {
    if (fd_ >= 0) {
        struct stat st {};
        const bool empty = ::fstat(fd_, &st) == 0 && st.st_size == 0;
        // Only a file this open created, on a failing close and still without a byte, is removed;
        // an existing file is always kept.
        if (failed && created_ && empty) ::unlink(path_.constData());
        ::close(fd_);  // drops the flock
        fd_ = -1;
    }
    memory_ = nullptr;
    created_ = false;
    truncatePending_ = false;
    offset_ = 0;
    written_ = 0;
    fileLimit_ = 0;
}

}  // namespace net
