#include "engine/split/split_output.h"

#include <cerrno>

#include "engine/mailgen/uuencode.h"

namespace engine {

using platform::Error;
using platform::Status;
using platform::TextStream;

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

Status SplitOutput::open(std::string path, platform::UniqueFd fd) {
    if (fd.valid()) {
        stream_.emplace(TextStream::adopt(std::move(fd), platform::OwnPath(path), true));
        path_ = std::move(path);
    } else {
        auto opened = TextStream::open(path, TextStream::Mode::Write, true);
        path_ = std::move(path);
        if (!opened) return opened.error();
        stream_.emplace(std::move(opened).value());
    }
    first_line_ = joined_ = failed_ = false;
    error_ = 0;
    qp_ = {};
    base64_ = {};
    written_ = 0;
    return Status::success();
}

bool SplitOutput::write(std::string_view bytes) {
    if (bytes.empty()) return !failed_;
    if (!stream_->write(bytes) && !failed_) {
        failed_ = true;
        error_ = errno ? errno : EIO;
    }
    written_ += bytes.size();
    return !failed_;
}

bool SplitOutput::write_line(std::string_view line, bool cut, LineDecoding how) {
    switch (how) {
    case LineDecoding::raw: {
        const bool separate = first_line_ && !joined_;
        first_line_ = true;
        joined_ = cut;
        return (!separate || write(kLineEnd)) && write(line);
    }
    case LineDecoding::base64:
        return write(mailgen::base64_decode_line(line, base64_));
    case LineDecoding::quoted_printable: return write(mailgen::qp_decode_line(line, cut, qp_));
    case LineDecoding::uuencode: return write(mailgen::uudecode_line(line, work_));
    }
    return false;
}

Status SplitOutput::close() {
    if (!stream_) return Status::success();
    write(mailgen::base64_decode_line_finish(base64_));
    struct stat status {};
    const bool closed = stream_->close(status);
    stream_.reset();
    if (!closed && !failed_) {
        failed_ = true;
        error_ = errno ? errno : EIO;
    }
    const std::optional<FileStamp> stamp = failed_ ? std::nullopt : file_stamp(status);
    if (stamp) stamps_[path_] = *stamp;
    else stamps_.erase(path_);
    if (failed_) return Error::from_errno(path_, error_);
    return Status::success();
}

}  // namespace engine
