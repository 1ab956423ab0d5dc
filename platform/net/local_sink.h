// Where the FTP client puts a data transfer: a local file held under an exclusive flock for the
// whole transfer, or a capped buffer in memory.
//
// The local file is never reached through a symbolic link: a new one is created with O_EXCL, an
// existing one is opened with O_NOFOLLOW and taken only when it is a regular file of our own
// user with no second name (hard link). A limit caps what the file may hold; a block past it fails the write.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/result.h"

namespace net {

class LocalSink {
public:
    enum class Mode { Replace, Append };

    LocalSink() = default;
    LocalSink(const LocalSink&) = delete;
    LocalSink& operator=(const LocalSink&) = delete;
    ~LocalSink() { close(); }

    // Opens (creating) and locks the file. Replace empties it only at the first write or at
    // begin(), so a transfer the server refuses leaves an existing file as it was.
    platform::Status openFile(const QString& path, Mode mode) {
        return openFile(path.toLocal8Bit(), mode);
    }
    // The path as the file system spells it.
    platform::Status openFile(const QByteArray& native, Mode mode);
    void openMemory(QByteArray* buffer, qsizetype limit);
    // Most bytes the file may hold after the transfer (resume offset included); 0: no limit.
    void setLimit(qint64 limit) { fileLimit_ = limit; }
    // The last write failed because the data went past the limit.
    bool overLimit() const { return overLimit_; }

    // The transfer is under way: a Replace file is emptied now.
    platform::Status begin();
    platform::Status write(const QByteArray& block);
    // Bytes the local file held before this transfer and kept (the resume offset).
    qint64 offset() const { return offset_; }
    qint64 written() const { return written_; }
    // Closes the file; when `failed`, a file this transfer created and left empty is removed.
    void close(bool failed = false);

private:
    int fd_ = -1;
    QByteArray path_;
    bool created_ = false;
    bool truncatePending_ = false;
    QByteArray* memory_ = nullptr;
    qsizetype limit_ = 0;
    qint64 offset_ = 0;
    qint64 written_ = 0;
    qint64 fileLimit_ = 0;
    bool overLimit_ = false;
};

}  // namespace net
