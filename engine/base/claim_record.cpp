#include "engine/base/claim_record.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/base/paths.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/read_to_end.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace engine {

namespace {

constexpr std::string_view kHeading = "VARNHOLT CLAIM 1\n";
constexpr std::string_view kExtension = "VHC";
// A record holds the file as first taken and the engine's replacements of it; one that grew past
// this is no record of ours.
constexpr std::size_t kLongestRecord = 64 * 1024;
constexpr unsigned kRecordMode = 0600;
// The write bits, which the engine itself sets before an end state.
constexpr std::uint32_t kWriteBits = 0222;

std::string line_of(const ClaimedState& s) {
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%llu %llu %llu %lld %lld %o\n",
                                static_cast<unsigned long long>(s.device),
                                static_cast<unsigned long long>(s.inode),
                                static_cast<unsigned long long>(s.size),
                                static_cast<long long>(s.mtime_sec),
                                static_cast<long long>(s.mtime_nsec), s.mode);
    return n > 0 ? std::string(line, static_cast<std::size_t>(n)) : std::string();
}

template <typename T>
bool field(std::string_view& text, T& value, int base = 10) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

std::optional<ClaimedState> parse_line(std::string_view line) {
    ClaimedState s;
    if (!field(line, s.device) || !field(line, s.inode) || !field(line, s.size) ||
        !field(line, s.mtime_sec) || !field(line, s.mtime_nsec) || !field(line, s.mode, 8) ||
        !line.empty())
        return std::nullopt;
    return s;
}

constexpr std::string_view kNote = "K ";

std::optional<KeptNote> parse_note(std::string_view line) {
    line.remove_prefix(kNote.size());
    KeptNote note;
    if (line.starts_with("q ")) note.until = KeptUntil::QuarantineDirectory;
    else if (line.starts_with("m ")) note.until = KeptUntil::MoreMemory;
    else return std::nullopt;
    line.remove_prefix(2);
    if (!field(line, note.address_space) || !line.starts_with(' ')) return std::nullopt;
    note.reason = std::string(line.substr(1));
    return note;
}

struct Record {
    std::vector<ClaimedState> states;
    std::optional<KeptNote> kept;
};

// The states and the last note a record names; none for a file that is no record of ours (a
// torn write included).
Record parse_record(std::string_view text) {
    Record record;
    if (!text.starts_with(kHeading)) return record;
    text.remove_prefix(kHeading.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;  // a line cut short by a stop
        const std::string_view line = text.substr(0, end);
        if (line.starts_with(kNote)) {
            if (auto note = parse_note(line)) record.kept = std::move(note);
        } else if (auto state = parse_line(line)) {
            record.states.push_back(*state);
        } else {
            return {};
        }
        text.remove_prefix(end + 1);
    }
    return record;
}

platform::Status append_line(const std::string& path, const std::string& line) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) return {};  // no record: a mailbox's file
        return platform::Error::from_errno("cannot write " + path);
    }
    // On disk before what it notes is done: a replacement renamed over the claimed file that
    // a crash left unrecorded would keep a clean message claimed as changed, for good.
    if (!platform::write_all(fd.get(), line) || ::fdatasync(fd.get()) != 0)
        return platform::Error::from_errno("cannot write " + path);
    return {};
}

std::string octal(std::uint32_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// How `now` differs from `then`, the first difference that tells.
std::string difference(const ClaimedState& then, const ClaimedState& now) {
    if (then.device != now.device || then.inode != now.inode)
        return "it is another file than the one first taken";
    if (then.size != now.size)
        return "its size " + std::to_string(then.size) + " is now " + std::to_string(now.size);
    if (then.mode != now.mode)
        return "its mode " + octal(then.mode) + " is now " + octal(now.mode);
    return "it was written since it was first taken";
}

// The states of the record at `path`, spelled as the engine writes it (no look-up without
// case, which would list the queue directory for each message); none when there is none.
Record read_record(const std::string& path) {
    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > kLongestRecord)
        return {};
    const std::optional<std::string> text =
        platform::read_to_end(fd.get(), static_cast<std::uint64_t>(status.st_size));
    return text ? parse_record(*text) : Record{};
}

platform::Status write_new_record(const std::string& path, const ClaimedState& state) {
    // A leftover that reads as no record (a torn write) is replaced.
    (void)::unlink(path.c_str());
    auto fd = platform::create_new_file(platform::OwnPath(path), kRecordMode);
    if (!fd) return fd.error();
    const std::string text = std::string(kHeading) + line_of(state);
    if (!platform::write_all(fd.value().get(), text))
        return platform::Error::from_errno("cannot write " + path);
    return {};
}

}  // namespace

ClaimedState claimed_state_of(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec),
            static_cast<std::int64_t>(status.st_mtim.tv_nsec),
            static_cast<std::uint32_t>(status.st_mode & 07777 & ~kWriteBits)};
}

std::string claim_record_path(std::string_view claimed_path) {
    return with_queue_extension(claimed_path, kExtension);
}

ClaimCheck look_at_claim(const std::string& claimed_path) {
    struct stat status {};
    if (!platform::stat_resolved(claimed_path, status) || !S_ISREG(status.st_mode)) return {};
    const ClaimedState now = claimed_state_of(status);
    const std::string path = claim_record_path(claimed_path);
    Record record = read_record(path);
    const std::vector<ClaimedState>& states = record.states;
    if (states.empty()) {
        if (!write_new_record(path, now)) return {};
        return {ClaimLook::Taken, {}, {}};
    }
    if (std::find(states.begin(), states.end(), now) != states.end())
        return {ClaimLook::Same, {}, std::move(record.kept)};
    return {ClaimLook::Changed, difference(states.back(), now), {}};
}

platform::Status record_replacement(const std::string& claimed_path,
                                    const struct stat& replacement) {
    return append_line(claim_record_path(claimed_path), line_of(claimed_state_of(replacement)));
}

std::uint64_t address_space_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

platform::Status note_kept(const std::string& claimed_path, const KeptNote& note) {
    std::string reason = note.reason;
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    const std::string line = std::string(kNote) +
                             (note.until == KeptUntil::MoreMemory ? "m " : "q ") +
                             std::to_string(note.address_space) + " " + reason + "\n";
    return append_line(claim_record_path(claimed_path), line);
}

void drop_claim_record(const std::string& claimed_path) {
    (void)::unlink(claim_record_path(claimed_path).c_str());
}

void sweep_claim_records(std::string_view directory, const std::vector<std::string>& claimed) {
    std::vector<std::string> ours;
    ours.reserve(claimed.size());
    for (const std::string& name : claimed)
        ours.push_back(platform::to_lower(with_queue_extension(name, kExtension)));
    std::sort(ours.begin(), ours.end());
    const std::string pattern = "*." + std::string(kExtension);
    for (const platform::DirEntry& found : platform::find_files(directory, pattern)) {
        if (found.is_directory) continue;
        if (std::binary_search(ours.begin(), ours.end(), platform::to_lower(found.name))) continue;
        (void)::unlink(platform::join_path(directory, found.name).c_str());
    }
}

}  // namespace engine
