#include "debugcollector/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "debugcollector/bounds.h"
#include "debugcollector/file_specs.h"
#include "debugcollector/left_archive.h"
#include "debugcollector/masking.h"
#include "debugcollector/minizip_io.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/write_all.h"

namespace debugcollector {
namespace {

// Deflate levels as the general-purpose flag bits 1 and 2 record them.
constexpr std::uint16_t kLevelBits = 6;
constexpr std::uint16_t kMaximumBits = 2, kFastBits = 4, kFastestBits = 6;
constexpr int kDefaultLevel = 6;

bool needs_zip64(std::uint64_t uncompressed, std::uint64_t compressed = 0) {
    return uncompressed >= kZip64FromBytes || compressed >= kZip64FromBytes;
}

// Why writing stopped; `left` when the left archive was at fault (it is then replaced by a
// fresh one).
struct Failure {
    bool left = false;
    std::string text;
};

Failure left_failure(const std::string& archive, const std::string& what) {
    return {true, "Cannot read " + archive + ": " + what};
}

Failure write_failure(const std::string& archive, int code) {
    return {false, "Cannot write " + archive + ": " + std::strerror(code ? code : EIO)};
}

// The level to pass with a raw copy, so that the flag bits come out as they were.
int level_of(const LeftEntry& e) {
    if (e.method != Z_DEFLATED) return 0;
    switch (e.flag & kLevelBits) {
        case kMaximumBits: return 9;
        case kFastBits: return 2;
        case kFastestBits: return 1;
        default: return kDefaultLevel;
    }
}

// The temporary file the new archive is written to; removed unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(const std::string& archive) {
        const std::string_view name = platform::file_name_part(archive);
        const std::string dir = archive.substr(0, archive.size() - name.size());
        path_ = dir + "." + std::string(name) + "-XXXXXX";
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);  // mode 0600
        if (fd_ < 0) {
            error_ = errno;
            path_.clear();
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }
    int error() const { return error_; }

    // Syncs the written archive and renames it over `archive`; errno value or 0.
    int commit(const std::string& archive) {
        if (::fsync(fd_) != 0) return errno;
        const int closing = ::close(fd_);
        fd_ = -1;
        if (closing != 0) return errno;
        if (::rename(path_.c_str(), archive.c_str()) != 0) return errno;
        path_.clear();
        sync_directory(archive);
        return 0;
    }

private:
    static void sync_directory(const std::string& archive) {
        const std::string dir = archive.substr(0, archive.size() - platform::file_name_part(archive).size());
        const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;  // the rename stands; only its durability across a crash is at stake
        ::fsync(fd);
        ::close(fd);
    }

    std::string path_;
    int fd_ = -1;
    int error_ = 0;
};

// Writes the entries of one new archive.
class Writer {
public:
    Writer(std::string archive, zipFile zip, const LeftArchive* left,
           std::function<void(ProgressType, std::string_view, std::uint64_t)> progress,
           std::function<void(MessageCode, std::string_view)> message)
        : archive_(std::move(archive)), zip_(zip), left_(left), progress_(std::move(progress)),
          message_(std::move(message)), buffer_(kReadChunk) {}

    // Adds a file of the disk. `skipped` is set when it could not be opened (nothing written).
    std::optional<Failure> add_file(const ArchiveFile& file, bool& skipped);
    // Keeps an entry of the left archive: masked again or copied raw.
    std::optional<Failure> keep_entry(const LeftEntry& entry);

private:
    std::optional<Failure> write(const char* data, std::size_t size);
    std::optional<Failure> copy_raw(const LeftEntry& entry);
    std::optional<Failure> copy_masked(const LeftEntry& entry, MaskFormat format);
    std::optional<Failure> stream_file(int fd, std::optional<MaskFormat> format,
                                       const std::string& path);

    std::string archive_;
    zipFile zip_;
    const LeftArchive* left_;
    std::function<void(ProgressType, std::string_view, std::uint64_t)> progress_;
    std::function<void(MessageCode, std::string_view)> message_;
    std::vector<char> buffer_;
    std::string masked_;
};

std::optional<Failure> Writer::write(const char* data, std::size_t size) {
    if (size == 0) return std::nullopt;
    errno = 0;
    if (zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size)) != ZIP_OK)
        return write_failure(archive_, errno);
    return std::nullopt;
}

std::optional<Failure> Writer::stream_file(int fd, std::optional<MaskFormat> format,
                                           const std::string& path) {
    std::optional<Masker> masker;
    if (format) masker.emplace(*format);
    for (;;) {
        const ssize_t n = ::read(fd, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failure{false, "Cannot read " + path + ": " + std::strerror(errno)};
        if (n == 0) break;
        const auto size = static_cast<std::size_t>(n);
        if (masker) {
            masked_.clear();
            masker->step({buffer_.data(), size}, masked_);
            if (auto f = write(masked_.data(), masked_.size())) return f;
        } else if (auto f = write(buffer_.data(), size)) {
            return f;
        }
        if (progress_) progress_(ProgressType::BytesDone, {}, size);
    }
    if (masker) {
        masked_.clear();
        masker->flush(masked_);
        if (auto f = write(masked_.data(), masked_.size())) return f;
    }
    return std::nullopt;
}

std::optional<Failure> Writer::add_file(const ArchiveFile& file, bool& skipped) {
    skipped = false;
    // O_NOFOLLOW and O_NONBLOCK: a name swapped for a link or a FIFO since the scan neither
    // leads elsewhere nor blocks; fstat then turns it away.
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = fd < 0 ? errno : (S_ISREG(st.st_mode) ? errno : EINVAL);
        if (fd >= 0) ::close(fd);
        skipped = true;
        if (message_)
            message_(MessageCode::FileSkipped,
                     "Cannot open " + file.path + ": " + std::strerror(code) + "; skipped");
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (progress_) progress_(ProgressType::NewFile, file.path, size);

    zip_fileinfo info{};
    info.dosDate = platform::to_dos_datetime(st.st_mtime);
    const std::string_view name = platform::file_name_part(file.path);
    const bool store = stored_without_compression(name);
    std::optional<Failure> failed;
    errno = 0;
    if (zipOpenNewFileInZip64(zip_, file.entry_name.c_str(), &info, nullptr, 0, nullptr, 0,
                              nullptr, store ? 0 : Z_DEFLATED, store ? 0 : kCompressionLevel,
                              needs_zip64(size) ? 1 : 0) != ZIP_OK)
        failed = write_failure(archive_, errno);
    if (!failed) failed = stream_file(fd, mask_format_for(name), file.path);
    ::close(fd);
    if (failed) return failed;
    errno = 0;
    if (zipCloseFileInZip(zip_) != ZIP_OK) return write_failure(archive_, errno);
    return std::nullopt;
}

std::optional<Failure> Writer::keep_entry(const LeftEntry& entry) {
    if (auto format = mask_format_for(platform::file_name_part(entry.name)))
        return copy_masked(entry, *format);
    return copy_raw(entry);
}

std::optional<Failure> Writer::copy_raw(const LeftEntry& entry) {
    zip_fileinfo info{};
    info.dosDate = entry.dos_datetime;
    info.internal_fa = entry.internal_attributes;
    info.external_fa = entry.external_attributes;
    errno = 0;
    if (zipOpenNewFileInZip2_64(zip_, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                entry.method, level_of(entry), 1,
                                needs_zip64(entry.uncompressed_size, entry.compressed_size) ? 1 : 0) !=
        ZIP_OK)
        return write_failure(archive_, errno);
    std::optional<Failure> failed;
    const auto read = left_->read_raw(entry, [&](std::span<const char> piece) {
        failed = write(piece.data(), piece.size());
        return !failed;
    });
    if (failed) return failed;
    if (!read) return left_failure(archive_, read.error().text);
    errno = 0;
    if (zipCloseFileInZipRaw64(zip_, entry.uncompressed_size, entry.crc) != ZIP_OK)
        return write_failure(archive_, errno);
    return std::nullopt;
}

std::optional<Failure> Writer::copy_masked(const LeftEntry& entry, MaskFormat format) {
    zip_fileinfo info{};
    info.dosDate = entry.dos_datetime;
    info.external_fa = entry.external_attributes;
    errno = 0;
    if (zipOpenNewFileInZip64(zip_, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, kCompressionLevel,
                              needs_zip64(entry.uncompressed_size) ? 1 : 0) != ZIP_OK)
        return write_failure(archive_, errno);
    Masker masker(format);
    std::optional<Failure> failed;
    const auto read = left_->read_content(entry, [&](std::span<const char> piece) {
        masked_.clear();
        masker.step(piece, masked_);
        failed = write(masked_.data(), masked_.size());
        return !failed;
    });
    if (failed) return failed;
    if (!read) return left_failure(archive_, read.error().text);
    masked_.clear();
    masker.flush(masked_);
    if (auto f = write(masked_.data(), masked_.size())) return f;
    errno = 0;
    if (zipCloseFileInZip(zip_) != ZIP_OK) return write_failure(archive_, errno);
    return std::nullopt;
}

// One step of the new archive: a file to write (in place of `entry` when that is set), or an
// entry to keep.
struct Item {
    const LeftEntry* entry = nullptr;
    const ArchiveFile* file = nullptr;
};

// Left entries in their order, each replaced by its file when the file is newer, then the files
// new to the archive in gathering order. A name the left archive holds twice is kept once.
std::vector<Item> plan(const std::vector<ArchiveFile>& files, const std::vector<LeftEntry>& left) {
    std::unordered_map<std::string_view, std::size_t> by_name;
    for (std::size_t i = 0; i < files.size(); ++i) by_name.emplace(files[i].entry_name, i);
    std::vector<bool> placed(files.size(), false);
    std::unordered_set<std::string_view> kept;
    std::vector<Item> items;
    for (const LeftEntry& e : left) {
        if (!kept.insert(e.name).second) continue;
        Item item{&e, nullptr};
        if (auto it = by_name.find(e.name); it != by_name.end()) {
            placed[it->second] = true;
            const ArchiveFile& f = files[it->second];
            if (platform::to_dos_datetime(f.mtime) > e.dos_datetime) item.file = &f;
        }
        items.push_back(item);
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!placed[i]) items.push_back({nullptr, &files[i]});
    return items;
}

// Files and entries a new archive got.
struct Written {
    std::size_t files = 0;
    std::size_t entries = 0;
};

// Writes the whole new archive and renames it over `target` (`archive`, or its place in a
// private directory), or says why it stopped.
std::variant<Written, Failure> write_archive(const ZipComponent& component,
                                             const std::string& archive, const std::string& target,
                                             const std::vector<ArchiveFile>& files,
                                             const LeftArchive* left) {
    static const std::vector<LeftEntry> kNone;
    const std::vector<Item> items = plan(files, left ? left->entries() : kNone);
    std::size_t count = 0;
    std::uint64_t total = 0;
    for (const Item& item : items)
        if (item.file) {
            ++count;
            total += item.file->size;
        }
    component.progress(ProgressType::FileCount, {}, count);
    component.progress(ProgressType::TotalSize, {}, total);

    TempFile temp(target);
    if (temp.fd() < 0) return write_failure(archive, temp.error());
    ZipHandle zip = open_for_writing(temp.fd());
    if (!zip) return write_failure(archive, errno);
    Writer writer(archive, zip.get(), left, component.OnProgress, component.OnMessage);
    Written written;
    for (const Item& item : items) {
        bool skipped = false;
        if (item.file) {
            if (auto f = writer.add_file(*item.file, skipped)) return *f;
            if (!skipped) {
                ++written.files;
                ++written.entries;
                continue;
            }
            if (!item.entry) continue;  // a new file that could not be opened: nothing to keep
        }
        if (auto f = writer.keep_entry(*item.entry)) return *f;
        ++written.entries;
    }
    errno = 0;
    if (close_zip(zip) != ZIP_OK) return write_failure(archive, errno);
    if (const int code = temp.commit(target)) return write_failure(archive, code);
    return written;
}

// Puts a copy of `source` (the archive of the run's private directory) in place at `archive`,
// through a temporary file beside it; errno value or 0.
int copy_into_place(const std::string& source, const std::string& archive) {
    const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    TempFile temp(archive);
    int code = temp.fd() < 0 ? temp.error() : 0;
    std::vector<char> buffer(kReadChunk);
    while (code == 0) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) code = errno;
        if (n <= 0) break;
        errno = 0;
        if (!platform::write_all(temp.fd(), {buffer.data(), static_cast<std::size_t>(n)}))
            code = errno ? errno : EIO;
    }
    ::close(in);
    return code ? code : temp.commit(archive);
}

}  // namespace

bool stored_without_compression(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view suffix = file_name.substr(dot + 1);
    for (std::string_view s : kStoreSuffixes)
        if (platform::iequals(s, suffix)) return true;
    return false;
}

void ZipComponent::progress(ProgressType type, std::string_view name, std::uint64_t size) const {
    if (OnProgress) OnProgress(type, name, size);
}

void ZipComponent::message(MessageCode code, std::string_view text) const {
    if (OnMessage) OnMessage(code, text);
}

platform::Result<AddOutcome> ZipComponent::Add() {
    const std::string archive = platform::resolve(ZipFileName);
    const std::vector<ArchiveFile> files = expand_specs(FSpecArgs);

    AddOutcome outcome;
    std::optional<LeftArchive> left;
    if (platform::exists(archive)) {
        auto opened = LeftArchive::open(archive);
        if (opened)
            left.emplace(std::move(opened.value()));
        else
            outcome.unreadable_left = left_failure(archive, opened.error().text).text;
    }

    const std::string target =
        PrivateDir.empty() ? archive
                           : platform::join_path(PrivateDir, platform::file_name_part(archive));
    auto result = write_archive(*this, archive, target, files, left ? &*left : nullptr);
    if (auto* f = std::get_if<Failure>(&result); f && f->left) {
        outcome.unreadable_left = f->text;
        left.reset();
        result = write_archive(*this, archive, target, files, nullptr);
    }
    if (std::get_if<Failure>(&result) == nullptr && target != archive) {
        if (const int code = copy_into_place(target, archive)) result = write_failure(archive, code);
    }
    if (auto* f = std::get_if<Failure>(&result)) {
        message(MessageCode::WriteFailed, f->text);
        return platform::Error{EIO, f->text};
    }
    outcome.written = target;
    if (outcome.unreadable_left)
        message(MessageCode::LeftUnreadable,
                *outcome.unreadable_left + "; a new archive replaced it");
    const Written& w = std::get<Written>(result);
    outcome.files_written = w.files;
    outcome.entries = w.entries;
    return outcome;
}

}  // namespace debugcollector
