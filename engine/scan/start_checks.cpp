#include "engine/scan/start_checks.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "engine/scan/av_result.h"
#include "engine/scan/scan_codes.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace engine {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

struct Sum {
    std::uint64_t size = 0;
    std::uint32_t checksum = 0;
};

// Size and CRC-32 of a file's bytes as read now; an error when it cannot be opened or read.
platform::Result<Sum> sum_of(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return platform::Error::from_errno("cannot read " + path);
    Sum sum;
    uLong crc = crc32_z(0, nullptr, 0);
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return platform::Error::from_errno("cannot read " + path);
        if (n == 0) break;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<z_size_t>(n));
        sum.size += static_cast<std::uint64_t>(n);
    }
    sum.checksum = static_cast<std::uint32_t>(crc);
    return sum;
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

// The first file of the message that the report since the start names infected.
std::optional<std::string> named_infected(const RunContext& run, const MessageContext& msg,
                                          const std::vector<WorkFile>& before) {
    if (!run.report.enabled() || msg.report_mark < 0) return std::nullopt;
    // A file deleted under the delete switches may well be named: it is gone.
    for (const WorkFile& f : before)
        if (platform::is_regular_file(f.path) &&
            !read_av_result(run.report.path, msg.report_mark, f.path).status.empty())
            return f.path;
    return std::nullopt;
}

}  // namespace

platform::Result<std::vector<WorkFile>> note_work_files(std::string_view work_dir) {
    auto listed = platform::list_directory(work_dir, "*");
    if (!listed) return listed.error();
    std::vector<WorkFile> files;
    for (const platform::DirEntry& entry : listed.value()) {
        if (entry.is_directory) continue;
        std::string path = platform::join_path(work_dir, entry.name);
        if (!platform::is_regular_file(path)) continue;
        auto sum = sum_of(path);
        if (!sum) return sum.error();
        files.push_back({std::move(path), sum->size, sum->checksum});
    }
    return files;
}

FileChange change_since(const WorkFile& before) {
    if (!platform::is_regular_file(before.path)) return FileChange::Gone;
    auto now = sum_of(before.path);
    if (!now) return FileChange::Gone;
    if (now->size == 0 && before.size > 0) return FileChange::Emptied;
    return now->size == before.size && now->checksum == before.checksum ? FileChange::Same
                                                                        : FileChange::Changed;
}

std::string check_whole_directory_answer(const RunContext& run, MessageContext& msg,
                                         const std::vector<WorkFile>& before, int code,
                                         bool deleting) {
    std::vector<const WorkFile*> cleaned;
    for (const WorkFile& f : before) {
        const FileChange change = change_since(f);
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
        if (auto infected = named_infected(run, msg, before))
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
