// Buffered file streams with the Windows C runtime's text-mode translation.
#include "platform/textstream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/write_all.h"

namespace platform {

namespace {

// Size of a stream's one buffer.
constexpr std::size_t kBufferSize = 64 * 1024;

// Write leaves out O_TRUNC so that nothing is cut before the lock is taken. CreateNew fails if the
// path already exists, and also if it is a symlink. Any value outside the switch falls back to
// read-only.
int open_flags(TextStream::Mode mode) {
    switch (mode) {
        case TextStream::Mode::Read: return O_RDONLY;
        case TextStream::Mode::Write: return O_WRONLY | O_CREAT;  // truncated once locked
        case TextStream::Mode::Append: return O_WRONLY | O_CREAT | O_APPEND;
        case TextStream::Mode::Update: return O_RDWR;
        case TextStream::Mode::UpdateCreate: return O_RDWR | O_CREAT;
        case TextStream::Mode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    }
    return O_RDONLY;
}

// Only a regular file of size 0 counts as empty. A failed fstat or a non-regular file returns
// false, so Write still truncates it.
bool is_empty(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

Result<TextStream> TextStream::open(std::string_view path, Mode mode, bool binary,
                                    bool deny_sharing, unsigned new_mode) {
    return open(OwnPath(resolve(path)), mode, binary, deny_sharing, new_mode);
}

Result<TextStream> TextStream::open(const OwnPath& path, Mode mode, bool binary,
                                    bool deny_sharing, unsigned new_mode) {
    TextStream s;
    s.path_ = path.path;
    s.fd_ = ::open(s.path_.c_str(), open_flags(mode) | O_CLOEXEC | O_NOCTTY, new_mode);
    if (s.fd_ < 0) return Error::from_errno("cannot open " + s.path_);
    if (deny_sharing && ::flock(s.fd_, LOCK_EX | LOCK_NB) != 0)
        return Error::from_errno("cannot open " + s.path_ + " (in use)");
    // Truncating only now keeps a file that another holds locked intact. An empty file (one just
    // reserved) is left alone: truncating it would make the file system flush it on close.
    if (mode == Mode::Write && !is_empty(s.fd_) && ::ftruncate(s.fd_, 0) != 0)
        return Error::from_errno("cannot truncate " + s.path_);
    // The buffer is allocated only once opening, locking and truncating have all succeeded.
    s.binary_ = binary;
    s.append_ = mode == Mode::Append;
    s.buf_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    return s;
}

// Takes over the descriptor. Setting own_file_ sends the close through close_own_file under
// `path`. append_ stays false.
TextStream TextStream::adopt(UniqueFd fd, OwnPath path, bool binary) {
    TextStream s;
    s.path_ = std::move(path.path);
    s.fd_ = fd.take();
    s.binary_ = binary;
    s.own_file_ = true;
    s.buf_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
    return s;
}

TextStream::TextStream(TextStream&& o) noexcept { *this = std::move(o); }

// Any stream this object already holds is closed and flushed first. The source is left with fd_
// -1, so its destructor closes nothing.
TextStream& TextStream::operator=(TextStream&& o) noexcept {
    if (this != &o) {
        if (is_open()) close();
        fd_ = o.fd_;
        binary_ = o.binary_;
        append_ = o.append_;
        own_file_ = o.own_file_;
        eof_ = o.eof_;
        error_ = o.error_;
        error_code_ = o.error_code_;
        path_ = std::move(o.path_);
        buf_ = std::move(o.buf_);
        pos_ = o.pos_;
        len_ = o.len_;
        writing_ = o.writing_;
        buf_offset_ = o.buf_offset_;
        o.fd_ = -1;
        o.pos_ = o.len_ = 0;
        o.writing_ = false;
    }
    return *this;
}

TextStream::~TextStream() {
    if (is_open()) close();
}

// ---- reading ----

bool TextStream::fill() {
    // buf_offset_ always holds the raw file offset of buf_[0], so each refill adds the length of
    // the consumed block. A read error returns false just like end of file, and callers tell the
    // two apart through error_.
    buf_offset_ += static_cast<std::int64_t>(len_);
    pos_ = len_ = 0;
    for (;;) {
        ssize_t n = ::read(fd_, buf_.get(), kBufferSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_with(errno);
        if (n <= 0) return false;
        len_ = static_cast<std::size_t>(n);
        return true;
    }
}

// Switching from writing to reading flushes the pending bytes first. flush_write has already
// advanced buf_offset_, so the next fill reads from the current position.
bool TextStream::start_reading() {
    if (fd_ < 0) return false;
    if (!writing_) return true;
    bool ok = flush_write();
    writing_ = false;
    pos_ = len_ = 0;
    return ok;
}

// Example: with a CR as a block's last byte, pos_ reaches len_, fill loads the next block and the
// LF at index 0 is consumed. tell then counts both raw bytes, giving kBlock+1. A CR with no data
// after it is returned as a CR.
int TextStream::get_slow() {
    if (!start_reading()) return -1;
    if (pos_ == len_ && !fill()) {
        // End of file is marked only when no read error was recorded.
        eof_ = !error_;
        return -1;
    }
    auto c = static_cast<unsigned char>(buf_[pos_++]);
    if (c != '\r' || binary_) return c;
    // CR LF reads as LF; the LF may lie in the next block.
    if (pos_ == len_ && !fill()) return c;
    if (buf_[pos_] == '\n') {
        ++pos_;
        return '\n';
    }
    return c;
}

// Text mode goes byte by byte through get so that CR LF pairs are translated. Binary mode copies
// whole buffered runs.
std::size_t TextStream::read(std::span<char> out) {
    std::size_t done = 0;
    if (!binary_) {
        while (done < out.size()) {
            int c = get();
            if (c < 0) break;
            out[done++] = static_cast<char>(c);
        }
        return done;
    }
    if (!start_reading()) return 0;
    while (done < out.size()) {
        if (pos_ == len_ && !fill()) {
            eof_ = !error_;
            break;
        }
        std::size_t n = std::min(out.size() - done, len_ - pos_);
        std::memcpy(out.data() + done, buf_.get() + pos_, n);
        pos_ += n;
        done += n;
    }
    return done;
}

// ---- writing ----

bool TextStream::start_writing() {
    if (fd_ < 0) return false;
    if (writing_) return true;
    // Drop what was read ahead: the file position goes back to where the reader stands.
    std::int64_t at = buf_offset_ + static_cast<std::int64_t>(pos_);
    if (!append_ && pos_ != len_ && ::lseek(fd_, at, SEEK_SET) < 0) {
        fail_with(errno);
        return false;
    }
    buf_offset_ = at;
    pos_ = len_ = 0;
    writing_ = true;
    return true;
}

// len_ is cleared before the write, so on failure the buffered bytes are discarded and the error
// is recorded. buf_offset_ advances only on success.
bool TextStream::flush_write() {
    const std::size_t size = len_;
    len_ = 0;
    if (!write_all(fd_, {buf_.get(), size})) {
        fail_with(errno);
        return false;
    }
    buf_offset_ += static_cast<std::int64_t>(size);
    return true;
}

// Flushes each time the buffer fills, so a large write goes out in kBufferSize pieces.
bool TextStream::buffer_bytes(const char* data, std::size_t size) {
    while (size > 0) {
        std::size_t n = std::min(size, kBufferSize - len_);
        std::memcpy(buf_.get() + len_, data, n);
        len_ += n;
        data += n;
        size -= n;
        if (len_ == kBufferSize && !flush_write()) return false;
    }
    return true;
}

bool TextStream::write(std::string_view bytes) {
    if (!start_writing()) return false;
    // Returning !error_ makes every write after an earlier failure report false too.
    if (binary_) return buffer_bytes(bytes.data(), bytes.size()) && !error_;
    // Text mode: every LF goes out as CR LF.
    while (!bytes.empty()) {
        auto lf = bytes.find('\n');
        std::string_view run = bytes.substr(0, lf);
        if (!buffer_bytes(run.data(), run.size())) return false;
        if (lf == std::string_view::npos) break;
        if (!buffer_bytes("\r\n", 2)) return false;
        bytes.remove_prefix(lf + 1);
    }
    return !error_;
}

bool TextStream::put(char c) { return write(std::string_view(&c, 1)); }

// ---- positions ----

std::int64_t TextStream::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    std::int64_t on_disk = st.st_size;
    // Pending bytes are added in append mode, since they land at the end. Otherwise they can
    // overwrite existing bytes, so the size is the larger of the disk size and the end of the
    // pending run.
    if (!writing_ || len_ == 0) return on_disk;
    if (append_) return on_disk + static_cast<std::int64_t>(len_);
    return std::max(on_disk, buf_offset_ + static_cast<std::int64_t>(len_));
}

std::int64_t TextStream::tell() const {
    if (fd_ < 0) return -1;
    if (!writing_) return buf_offset_ + static_cast<std::int64_t>(pos_);
    // Example: appending "new\n" to the 5-byte "old\r\n" gives 5 + 5 = 10.
    if (append_) return size();
    return buf_offset_ + static_cast<std::int64_t>(len_);
}

bool TextStream::seek(std::int64_t offset, int whence) {
    if (fd_ < 0) return false;
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target += tell();
    else if (whence == SEEK_END) target += size();
    else if (whence != SEEK_SET) return false;
    if (target < 0) return false;
    eof_ = false;
    if (writing_) {
        if (!flush_write()) return false;
    } else if (target >= buf_offset_ && target <= buf_offset_ + static_cast<std::int64_t>(len_)) {
        pos_ = static_cast<std::size_t>(target - buf_offset_);  // still in the buffer
        return true;
    }
    if (::lseek(fd_, target, SEEK_SET) < 0) return false;
    buf_offset_ = target;
    pos_ = len_ = 0;
    return true;
}

// ---- state and end ----

bool TextStream::at_end() const { return eof_; }

bool TextStream::failed() const { return error_; }

bool TextStream::flush() {
    if (fd_ < 0) return false;
    if (writing_ && !flush_write()) return false;
    return !error_;
}

// fsync runs only after a successful flush.
bool TextStream::sync() { return flush() && ::fsync(fd_) == 0; }

// Only the first error code is kept. Later failures set error_ but do not overwrite the code.
void TextStream::fail_with(int code) {
    error_ = true;
    if (error_code_ == 0) error_code_ = code;
}

bool TextStream::close() { return finish(nullptr); }

bool TextStream::close(struct stat& status) { return finish(&status); }

// For an adopted file, fd_ is cleared before close_own_file takes the descriptor, so it is never
// closed twice. Otherwise the fstat runs before close, so `status` describes the file as written.
bool TextStream::finish(struct stat* status) {
    if (fd_ < 0) return false;
    bool ok = flush();
    if (own_file_) {
        UniqueFd fd(fd_);
        fd_ = -1;
        if (Status closed = close_own_file(fd, OwnPath(path_), status); !closed) {
            fail_with(closed.error().code);
            // If the flush already failed, the errno it left stays the one reported.
            if (ok) errno = closed.error().code;  // the first failure is the one reported
            ok = false;
        }
        return ok;
    }
    if (status && ::fstat(fd_, status) != 0) {
        fail_with(errno);
        ok = false;
    }
    if (::close(fd_) != 0) {
        fail_with(errno);
        ok = false;
    }
    fd_ = -1;
    return ok;
}

}  // namespace platform
