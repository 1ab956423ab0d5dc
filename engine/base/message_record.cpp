#include "engine/base/message_record.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "engine/base/paths.h"
#include "engine/base/report_log.h"
#include "platform/files.h"
#include "platform/read_to_end.h"
#include "platform/write_all.h"

namespace engine {

namespace {

using platform::Error;
using platform::Status;

constexpr std::string_view kMagic = "VARNHOLT MESSAGE RECORD 1\n";
constexpr std::string_view kExtension = ".VHR";
constexpr char kOwnerTag = 'O';
constexpr char kPlacedTag = 'Q';
constexpr char kWithDisclaimer = 'D';
constexpr char kWithout = '-';
// Bytes compared per read when a quarantine file is held against its source.
constexpr std::size_t kCompareChunk = 64 * 1024;

// Reads the lines of a record's bytes; every read fails at a torn or foreign line.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    bool at_end() const { return data_.empty(); }
    bool tag(char& out) {
        if (data_.size() < 2 || data_[1] != ' ') return false;
        out = data_[0];
        data_.remove_prefix(2);
        return true;
    }
    bool number(std::uint64_t& value) {
        const auto [end, ec] = std::from_chars(data_.data(), data_.data() + data_.size(), value);
        if (ec != std::errc() || end == data_.data() || end == data_.data() + data_.size())
            return false;
        data_.remove_prefix(static_cast<std::size_t>(end - data_.data()));
        return separator(' ');
    }
    bool bytes(std::size_t n, std::string_view& out) {
        if (data_.size() < n) return false;
        out = data_.substr(0, n);
        data_.remove_prefix(n);
        return true;
    }
    bool separator(char c) {
        if (data_.empty() || data_[0] != c) return false;
        data_.remove_prefix(1);
        return true;
    }

private:
    std::string_view data_;
};

struct Parsed {
    std::vector<std::pair<FileIdentity, bool>> owners;  // with the disclaimer or not
    std::vector<std::pair<std::uint64_t, std::string>> placed;
};

// The whole lines of a record; a torn or foreign tail ends the reading.
Parsed parse(std::string_view bytes) {
    Parsed parsed;
    Reader in(bytes.substr(kMagic.size()));
    char tag = 0;
    while (!in.at_end() && in.tag(tag)) {
        if (tag == kOwnerTag) {
            FileIdentity id;
            std::string_view flag;
            if (!in.number(id.device) || !in.number(id.inode) || !in.number(id.size) ||
                !in.bytes(1, flag) || !in.separator('\n') ||
                (flag[0] != kWithDisclaimer && flag[0] != kWithout))
                break;
            parsed.owners.emplace_back(id, flag[0] == kWithDisclaimer);
        } else if (tag == kPlacedTag) {
            std::uint64_t size = 0, length = 0;
            std::string_view path;
            if (!in.number(size) || !in.number(length) || !in.bytes(length, path) ||
                !in.separator('\n'))
                break;
            parsed.placed.emplace_back(size, std::string(path));
        } else {
            break;
        }
    }
    return parsed;
}

// The bytes of a regular file of ours at `path` (never through a link); nothing when there is no
// such file, or what is there is no record.
std::optional<std::string> read_record(const std::string& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::optional<std::string> bytes =
        platform::read_to_end(fd.get(), static_cast<std::uint64_t>(st.st_size));
    if (!bytes) return std::nullopt;
    // A stop between its creation and its first write leaves a record that names nothing.
    if (bytes->size() < kMagic.size() && kMagic.starts_with(*bytes)) return std::string(kMagic);
    if (!std::string_view(*bytes).starts_with(kMagic)) return std::nullopt;
    return bytes;
}

bool owned_by(const Parsed& parsed, const std::optional<FileIdentity>& id) {
    return id && std::any_of(parsed.owners.begin(), parsed.owners.end(),
                             [&](const auto& owner) { return owner.first == *id; });
}

// Up to `buffer.size()` bytes of a file, fewer only at its end; -1 on an error.
ssize_t read_chunk(int fd, std::string& buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Whether two regular files hold the same bytes.
bool same_bytes(const std::string& a, const std::string& b) {
    platform::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    platform::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat sa {}, sb {};
    if (!fa.valid() || !fb.valid() || ::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 ||
        !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    std::string ca(kCompareChunk, '\0'), cb(kCompareChunk, '\0');
    for (;;) {
        const ssize_t na = read_chunk(fa.get(), ca);
        const ssize_t nb = read_chunk(fb.get(), cb);
        if (na < 0 || nb < 0 || na != nb) return false;
        if (na == 0) return true;
        if (ca.compare(0, static_cast<std::size_t>(na), cb, 0, static_cast<std::size_t>(nb)) != 0)
            return false;
    }
}

}  // namespace

std::optional<FileIdentity> identity_of(std::string_view path) {
    struct stat st {};
    if (!platform::stat_resolved(path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::uint64_t>(st.st_size)};
}

std::string MessageRecord::path_for(std::string_view claimed_path) {
    return beside_claimed_file(claimed_path, kExtension);
}

MessageRecord::MessageRecord(std::string claimed_path)
    : claimed_(std::move(claimed_path)), path_(path_for(claimed_)) {}

MessageRecord MessageRecord::for_claimed(std::string claimed_path) {
    MessageRecord record(std::move(claimed_path));
    struct stat st {};
    if (::lstat(record.path_.c_str(), &st) != 0) {
        if (errno != ENOENT) record.refused_ = Error::from_errno("cannot examine " + record.path_);
        return record;
    }
    const std::optional<std::string> bytes = read_record(record.path_);
    if (!bytes) {
        record.refused_ = Error{EEXIST, record.path_ + " is not a message record"};
        return record;
    }
    const Parsed parsed = parse(*bytes);
    const std::optional<FileIdentity> claimed = identity_of(record.claimed_);
    if (!owned_by(parsed, claimed)) {
        // Another message's, given back by a pass that stopped before its record went.
        if (::unlink(record.path_.c_str()) != 0 && errno != ENOENT)
            record.refused_ = Error::from_errno("cannot delete " + record.path_);
        return record;
    }
    record.on_disk_ = true;
    record.owner_noted_ = true;
    for (const auto& [id, with_disclaimer] : parsed.owners)
        if (id == *claimed && with_disclaimer) record.disclaimer_ = true;
    for (const auto& [size, path] : parsed.placed) record.placed_.push_back({size, path, false});
    return record;
}

std::string MessageRecord::owner_line(const FileIdentity& id, bool with_disclaimer) const {
    return std::string{kOwnerTag, ' '} + std::to_string(id.device) + ' ' +
           std::to_string(id.inode) + ' ' + std::to_string(id.size) + ' ' +
           (with_disclaimer ? kWithDisclaimer : kWithout) + '\n';
}

// Writes whole lines at the record's end and flushes them to disk; the first write of a pass
// names the claimed file as taken, and the first of all creates the file.
Status MessageRecord::append(std::string lines) {
    if (refused_) return *refused_;
    if (!owner_noted_) {
        const auto claimed = identity_of(claimed_);
        if (!claimed) return Error::from_errno("cannot examine " + claimed_, ENOENT);
        lines.insert(0, owner_line(*claimed, disclaimer_));
    }
    const bool create = !on_disk_;
    if (!fd_.valid()) {
        const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
        fd_ = platform::UniqueFd(::open(path_.c_str(), flags, 0600));
        if (!fd_.valid()) return Error::from_errno("cannot open " + path_);
    }
    if (create) lines.insert(0, kMagic);
    if (!platform::write_all(fd_.get(), lines) || ::fdatasync(fd_.get()) != 0)
        return Error::from_errno("cannot write " + path_);
    if (create) {
        on_disk_ = true;
        if (Status synced = sync_directory_of(path_); !synced) return synced;
    }
    owner_noted_ = true;
    return {};
}

Status MessageRecord::note_replacement(const std::string& replacement, bool with_disclaimer) {
    const auto id = identity_of(replacement);
    if (!id) return Error::from_errno("cannot examine " + replacement, ENOENT);
    // Nothing to tell the next pass of a replacement that holds nothing it would do again.
    if (!with_disclaimer && !on_disk_) return {};
    return append(owner_line(*id, with_disclaimer));
}

std::optional<std::string> MessageRecord::placed_before(const std::string& source) {
    const auto size = platform::file_size(source);
    if (!size) return std::nullopt;
    for (Placed& placed : placed_) {
        if (placed.answered || placed.size != *size || !same_bytes(source, placed.path)) continue;
        placed.answered = true;
        return placed.path;
    }
    return std::nullopt;
}

Status MessageRecord::note_placing(const std::string& source, const std::string& target) {
    const auto size = platform::file_size(source);
    if (!size) return Error::from_errno("cannot examine " + source, ENOENT);
    return append(std::string{kPlacedTag, ' '} + std::to_string(*size) + ' ' +
                  std::to_string(target.size()) + ' ' + target + '\n');
}

void MessageRecord::remove() {
    fd_.reset();
    // One the engine cannot delete now goes with the next pass's sweep.
    if (on_disk_) (void)::unlink(path_.c_str());
    on_disk_ = owner_noted_ = false;
}

void sweep_message_records(const RunContext& run, std::string_view directory) {
    const std::string pattern = "*" + std::string(kExtension);
    for (const platform::DirEntry& found : platform::find_files(directory, pattern)) {
        if (found.is_directory) continue;
        const std::string path = platform::join_path(directory, found.name);
        const std::optional<std::string> bytes = read_record(path);
        if (!bytes) continue;  // none of ours
        const auto claimed = claimed_file_beside(directory, found.name);
        if (claimed && owned_by(parse(*bytes), identity_of(*claimed))) continue;
        if (::unlink(path.c_str()) == 0)
            log_message(run, "Removed %s, which an earlier run left behind.\n", path);
    }
}

}  // namespace engine
