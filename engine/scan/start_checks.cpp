#include "engine/scan/start_checks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "engine/scan/av_result.h"
#include "engine/scan/scan_codes.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Files a note holds open without looking at the limit on open files: far below any limit.
constexpr std::size_t kHeldWithoutAsking = 16;

struct Sum {
    std::uint64_t size = 0;
    std::uint32_t checksum = 0;
};

// Size and CRC-32 of the bytes of an open regular file, read from its start to its end; `size`
// is what a stat showed. The buffer is no larger than the file needs, and a read that comes
// short of the room asked for once the file's size is reached is its end (a regular file reads
// short only there), so that no second read is spent to hear it. A file that grew meanwhile is
// read on. Reads at offsets: a held file is read again from its start after the antivirus run.
platform::Result<Sum> sum_of(int fd, std::uint64_t size, const std::string& path) {
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, kReadChunk));
    const auto chunk = std::make_unique_for_overwrite<char[]>(room);
    Sum sum;
    uLong crc = crc32_z(0, nullptr, 0);
    for (;;) {
        const ssize_t n = ::pread(fd, chunk.get(), room, static_cast<off_t>(sum.size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::Error::from_errno("cannot read " + path);
        if (n == 0) break;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.get()), static_cast<z_size_t>(n));
        sum.size += static_cast<std::uint64_t>(n);
        if (static_cast<std::size_t>(n) < room && sum.size >= size) break;
    }
    sum.checksum = static_cast<std::uint32_t>(crc);
    return sum;
}

// A regular file open for reading, with what fstat showed of it.
struct OpenedFile {
    platform::UniqueFd fd;
    struct stat status {};
};

// The regular file at `path`, opened; nothing when no regular file is there (a symbolic link's
// target counts, though it is never read through the link); an error when there is one and it
// cannot be opened. One open without following a link and one fstat stand for a stat before the
// open: a link is refused by the open itself, and the open does not wait on a FIFO.
platform::Result<std::optional<OpenedFile>> open_regular_file(const std::string& path) {
    OpenedFile file{platform::UniqueFd(::open(
        path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY))};
    if (!file.fd.valid()) {
        const int error = errno;
        if (!platform::is_regular_file(path)) return std::optional<OpenedFile>{};
        return platform::Error::from_errno("cannot read " + path, error);
    }
    if (::fstat(file.fd.get(), &file.status) != 0)
        return platform::Error::from_errno("cannot read " + path);
    if (!S_ISREG(file.status.st_mode)) return std::optional<OpenedFile>{};
    return std::optional<OpenedFile>{std::move(file)};
}

// Size and CRC-32 of the regular file at `path` as read now; nothing when there is none.
platform::Result<std::optional<Sum>> sum_of_regular_file(const std::string& path) {
    auto opened = open_regular_file(path);
    if (!opened) return opened.error();
    if (!opened.value()) return std::optional<Sum>{};
    const OpenedFile& file = *opened.value();
    auto sum = sum_of(file.fd.get(), static_cast<std::uint64_t>(file.status.st_size), path);
    if (!sum) return sum.error();
    return std::optional<Sum>{sum.value()};
}

WorkFile::Status status_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint32_t>(st.st_mode),
            static_cast<std::uint32_t>(st.st_uid),
            static_cast<std::uint32_t>(st.st_gid),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// How many files of a note keep their descriptor.
std::size_t files_to_hold() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    return static_cast<std::size_t>(std::min<rlim_t>(kHeldWorkFiles, limit.rlim_cur / 8));
}

// The file `before` noted, as it is now: through the descriptor held since the note while a
// stat of the path (no symbolic link followed) shows that very file with its status unchanged,
// else from the path anew, as a reader opening it now would find it.
platform::Result<std::optional<Sum>> sum_now(const WorkFile& before) {
    if (!before.held.valid()) return sum_of_regular_file(before.path);
    struct stat now {};
    if (::fstatat(AT_FDCWD, before.path.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<Sum>{};
        return platform::Error::from_errno("cannot read " + before.path);
    }
    if (status_of(now) != before.status) return sum_of_regular_file(before.path);
    auto sum = sum_of(before.held.get(), static_cast<std::uint64_t>(now.st_size), before.path);
    if (!sum) return sum.error();
    return std::optional<Sum>{sum.value()};
}

const char* change_text(FileChange change) {
    switch (change) {
    case FileChange::Gone: return "is gone";
    case FileChange::Emptied: return "was emptied";
    case FileChange::Changed: return "was changed";
    case FileChange::Same: break;
    }
    return "is as it was";
}

// Whether a segment is written from the file (a header, text, attachment or TNEF piece).
bool written_from(const MessageContext& msg, std::string_view path) {
    for (const Segment& s : msg.segments)
        if (s.file == path) return true;
    return false;
}

bool is_attachment_file(const MessageContext& msg, std::string_view path) {
    for (const Segment& s : msg.segments)
        if (s.is_attachment && s.file == path) return true;
    return false;
}

std::string answered(int code) {
    std::string text = "the antivirus engine answered " + std::to_string(code);
    if (code == kAvClean) text += " (clean)";
    if (code == kAvCleaned) text += " (cleaned)";
    return text;
}

// A file gone or emptied that the answer accounts for: infected files deleted or emptied, or
// deleted under the delete switches. The scan stage takes such attachments out of the message.
bool loss_explained(const MessageContext& msg, const WorkFile& f, int code, bool deleting) {
    if (infections_remain(code)) return true;
    return deleting && is_attachment_file(msg, f.path);
}

// The first file of the message that the report since the start names infected; `changes`
// says what became of each file of `before`. The report is read once for all of them.
std::optional<std::string> named_infected(const RunContext& run, const MessageContext& msg,
                                          const std::vector<WorkFile>& before,
                                          const std::vector<FileChange>& changes) {
    if (!run.report.enabled() || msg.report_mark < 0) return std::nullopt;
    const AvReport report = AvReport::read(run.report, msg.report_mark);
    // A file deleted under the delete switches may well be named: it is gone. Only a file the
    // check found gone needs a look of its own (a link may have taken its place).
    for (std::size_t i = 0; i < before.size(); ++i) {
        const std::string& path = before[i].path;
        const bool present = changes[i] != FileChange::Gone || platform::is_regular_file(path);
        if (present && !report.result_for(path).status.empty()) return path;
    }
    return std::nullopt;
}

}  // namespace

platform::Result<std::vector<WorkFile>> note_work_files(std::string_view work_dir) {
    // Names alone: the open of each entry tells a regular file from a directory or anything else.
    // The work directory is the engine's own, spelled as on disk.
    auto listed = platform::list_names(platform::OwnPath(work_dir), "*");
    if (!listed) return listed.error();
    std::vector<WorkFile> files;
    // Small notes hold every file without asking the limit.
    const std::size_t to_hold =
        listed.value().size() <= kHeldWithoutAsking ? listed.value().size() : files_to_hold();
    for (const std::string& name : listed.value()) {
        std::string path = platform::join_path(work_dir, name);
        auto opened = open_regular_file(path);
        if (!opened) return opened.error();
        if (!opened.value()) continue;
        OpenedFile& file = *opened.value();
        auto sum = sum_of(file.fd.get(), static_cast<std::uint64_t>(file.status.st_size), path);
        if (!sum) return sum.error();
        WorkFile& noted = files.emplace_back();
        noted.path = std::move(path);
        noted.size = sum.value().size;
        noted.checksum = sum.value().checksum;
        if (files.size() <= to_hold) {
            noted.status = status_of(file.status);
            noted.held = std::move(file.fd);
        }
    }
    return files;
}

FileChange change_since(const WorkFile& before) {
    auto now = sum_now(before);
    if (!now || !now.value()) return FileChange::Gone;
    const Sum& sum = *now.value();
    if (sum.size == 0 && before.size > 0) return FileChange::Emptied;
    return sum.size == before.size && sum.checksum == before.checksum ? FileChange::Same
                                                                      : FileChange::Changed;
}

std::string check_whole_directory_answer(const RunContext& run, MessageContext& msg,
                                         const std::vector<WorkFile>& before, int code,
                                         bool deleting) {
    std::vector<const WorkFile*> cleaned;
    std::vector<FileChange> changes;
    changes.reserve(before.size());
    for (const WorkFile& f : before) {
        const FileChange change = changes.emplace_back(change_since(f));
        if (change == FileChange::Same) continue;
        if (change == FileChange::Changed && code == kAvCleaned) {
            if (!written_from(msg, f.path))
                return answered(code) + " but cleaned " + f.path +
                       ", which no part of the message is written from";
            cleaned.push_back(&f);
            continue;
        }
        if (change != FileChange::Changed && loss_explained(msg, f, code, deleting)) continue;
        return answered(code) + " but " + f.path + " " + change_text(change) + " after the start";
    }
    if (code == kAvCleaned && cleaned.empty())
        return answered(code) + " but no file of the message changed";
    if (code == kAvClean)
        if (auto infected = named_infected(run, msg, before, changes))
            return answered(code) + " but its report names " + *infected + " infected";
    for (const WorkFile* f : cleaned)
        for (Segment& s : msg.segments)
            if (s.file == f->path && s.status != SegmentStatus::Removed)
                s.status = SegmentStatus::Cleaned;
    return {};
}

std::string check_files_kept(const std::vector<WorkFile>& before) {
    for (const WorkFile& f : before)
        if (const FileChange change = change_since(f); change != FileChange::Same)
            return "the antivirus engine's search for the infected files left " + f.path + " " +
                   change_text(change) + "; nothing was asked of it but a verdict";
    return {};
}

}  // namespace engine
