// Buffered file streams in the Windows C runtime's text mode: CR LF reads as LF, LF writes as
// CR LF; tell and seek use raw byte offsets. Binary mode passes bytes unchanged. Ctrl-Z is an
// ordinary byte.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

class TextStream {
public:
    enum class Mode {
        Read,          // "r": existing file
        Write,         // "w": created or truncated
        Append,        // "a": created when missing, every write at the end
        Update,        // "r+": existing file, read and write
        UpdateCreate,  // "a+"-like open for update that creates a missing file, position 0
        CreateNew,     // a new file for writing: fails when any file or link has the name
    };

    // `binary` selects binary mode. `deny_sharing` takes an exclusive flock (the original
    // platform's open that denies other readers and writers) and fails with EWOULDBLOCK while
    // another holds one. New files get `new_mode`.
    static Result<TextStream> open(std::string_view path, Mode mode, bool binary = false,
                                   bool deny_sharing = false, unsigned new_mode = 0644);
    // The same on a path this program made itself, opened as spelled (no lookup without case).
    static Result<TextStream> open(const OwnPath& path, Mode mode, bool binary = false,
                                   bool deny_sharing = false, unsigned new_mode = 0644);

    // A stream for writing over `fd`, open for writing on a file this program has just created
    // empty under `path` (a work file whose name it reserved by an exclusive create): the path is
    // neither opened again nor looked up. As with close_own_file, its close fails (EEXIST) when
    // the file has lost its name meanwhile, so that nothing goes on with a path that names
    // another file than the one written.
    static TextStream adopt(UniqueFd fd, OwnPath path, bool binary = false);

    TextStream(TextStream&&) noexcept;
    TextStream& operator=(TextStream&&) noexcept;
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    ~TextStream();

    // Next byte (after text-mode translation), or -1 at the end of input or on an error.
    // Inline fast path: a buffered byte that needs no translation.
    int get() {
        if (!writing_ && pos_ < len_ && (binary_ || buf_[pos_] != '\r'))
            return static_cast<unsigned char>(buf_[pos_++]);
        return get_slow();
    }
    // The bytes read ahead and not yet taken, raw (a CR among them is not translated yet); empty
    // while writing or when the buffer is used up. skip() takes `n` of them (at most all).
    std::string_view buffered() const {
        if (writing_ || pos_ >= len_) return {};
        return {buf_.get() + pos_, len_ - pos_};
    }
    void skip(std::size_t n) { pos_ += std::min(n, buffered().size()); }
    // Up to out.size() bytes; fewer only at the end of input or on an error.
    std::size_t read(std::span<char> out);
    bool write(std::string_view bytes);
    bool put(char c);

    std::int64_t tell() const;                       // raw byte offset
    bool seek(std::int64_t offset, int whence = 0);  // SEEK_SET, SEEK_CUR or SEEK_END; raw
    std::int64_t size() const;                        // raw size of the file now

    bool at_end() const;    // the last read hit the end of input
    bool failed() const;    // a read or write error happened
    int error_code() const { return error_code_; }  // errno of the first error, 0 when none
    bool flush();
    bool sync();            // flush and fsync
    bool close();           // flush and close; false when anything failed
    // As close(); `status` receives the file's status from the descriptor once everything
    // written went out, just before the close, so that it shows what a later stat shows.
    bool close(struct stat& status);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    TextStream() = default;
    int get_slow();
    bool fill();
    bool flush_write();
    void fail_with(int code);  // records the first error
    bool start_reading();
    bool start_writing();
    bool buffer_bytes(const char* data, std::size_t size);
    bool finish(struct stat* status);

    int fd_ = -1;
    bool binary_ = false;
    bool append_ = false;
    bool own_file_ = false;  // adopted: the file must still have its name when closed
    bool eof_ = false;
    bool error_ = false;
    int error_code_ = 0;
    std::string path_;
    // One buffer, used either for reading or for writing at a time.
    std::unique_ptr<char[]> buf_;  // kBufferSize bytes, left uninitialised
    std::size_t pos_ = 0;       // read index into buf_
    std::size_t len_ = 0;       // valid bytes in buf_ (read ahead, or waiting to be written)
    bool writing_ = false;
    std::int64_t buf_offset_ = 0;  // raw file offset of buf_[0] (not used in append mode)
};

}  // namespace platform
