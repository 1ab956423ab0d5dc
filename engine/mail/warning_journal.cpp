#include "engine/mail/warning_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

#include "engine/base/paths.h"
#include "engine/base/programs.h"
#include "engine/base/report_log.h"
#include "engine/mail/send_warning.h"
#include "engine/base/streams.h"
#include "engine/base/work_names.h"
#include "platform/files.h"
#include "platform/textstream.h"
#include "platform/write_all.h"

namespace engine {

namespace {

using platform::Error;
using platform::Status;
using platform::UniqueFd;

constexpr std::string_view kMagic = "VARNHOLT WARNING JOURNAL 2\n";
constexpr std::string_view kExtension = ".VHJ";
constexpr char kEntryTag = 'E';
constexpr char kCommitTag = 'C';
// Written once the message reached its end state: the claimed file of this name that a later
// pass meets is another message.
constexpr char kEndedTag = 'X';
constexpr char kOwed = 'O';
constexpr char kSent = 'S';
constexpr char kText = 'T';
constexpr char kHtml = 'H';
// Where an entry's state byte is, from the entry's start; the checksum covers what follows it.
constexpr std::size_t kStateOffset = 1;
constexpr std::size_t kChecked = kStateOffset + 1;
// Bytes read per call when a journal is read back.
constexpr std::size_t kReadChunk = 64 * 1024;

void put_number(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t checksum(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// An entry as it goes into the file, its state "owed".
std::string encode_entry(const OwedWarning& w) {
    const std::array<const std::string*, 4> fields = {&w.from, &w.to, &w.subject, &w.body};
    std::string record{kEntryTag, kOwed, w.html ? kHtml : kText};
    for (const std::string* field : fields) put_number(record, field->size(), 8);
    for (const std::string* field : fields) record += *field;
    put_number(record, checksum(std::string_view(record).substr(kChecked)), 4);
    return record;
}

// Owners named in one commit record at most: the claimed file and its rebuilds.
constexpr std::size_t kMaxOwners = 255;

std::string encode_commit(std::uint64_t entries, const std::vector<FileIdentity>& owners) {
    std::string body;
    put_number(body, entries, 8);
    const std::size_t count = std::min(owners.size(), kMaxOwners);
    put_number(body, count, 1);
    for (std::size_t i = owners.size() - count; i < owners.size(); ++i) {
        put_number(body, owners[i].device, 8);
        put_number(body, owners[i].inode, 8);
        put_number(body, owners[i].size, 8);
    }
    std::string record(1, kCommitTag);
    record += body;
    put_number(record, checksum(body), 4);
    return record;
}

// Reads the records of a journal's bytes; every read fails at the end of the bytes.
class Cursor {
public:
    explicit Cursor(std::string_view data) : data_(data) {}
    std::size_t pos() const { return pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    std::string_view from(std::size_t start) const { return data_.substr(start, pos_ - start); }
    bool take(std::size_t n, std::string_view& out) {
        if (data_.size() - pos_ < n) return false;
        out = data_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool number(int bytes, std::uint64_t& value) {
        std::string_view raw;
        if (!take(static_cast<std::size_t>(bytes), raw)) return false;
        value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]);
        return true;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

struct ReadEntry {
    OwedWarning warning;
    std::size_t state_offset = 0;
    bool sent = false;
};

// The entry at the cursor (past its tag), or nothing when it is torn or does not check out.
std::optional<ReadEntry> read_entry(Cursor& in) {
    const std::size_t start = in.pos() - 1;
    std::string_view marks;
    if (!in.take(2, marks)) return std::nullopt;
    const char state = marks[0];
    const char kind = marks[1];
    if ((state != kOwed && state != kSent) || (kind != kText && kind != kHtml)) return std::nullopt;
    std::array<std::uint64_t, 4> sizes{};
    for (std::uint64_t& size : sizes)
        if (!in.number(8, size)) return std::nullopt;
    std::array<std::string_view, 4> fields;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!in.take(static_cast<std::size_t>(sizes[i]), fields[i])) return std::nullopt;
    const std::uint32_t expected = checksum(in.from(start + kChecked));
    std::uint64_t stored = 0;
    if (!in.number(4, stored) || stored != expected) return std::nullopt;
    ReadEntry entry;
    entry.warning = {std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                     kind == kHtml, std::string(fields[3])};
    entry.state_offset = start + kStateOffset;
    entry.sent = state == kSent;
    return entry;
}

// The owners of the commit record at the cursor (past its tag), when it is whole and counts
// `entries` entries.
std::optional<std::vector<FileIdentity>> read_commit(Cursor& in, std::size_t entries) {
    const std::size_t start = in.pos();
    std::uint64_t count = 0, owners = 0, stored = 0;
    if (!in.number(8, count) || !in.number(1, owners)) return std::nullopt;
    std::vector<FileIdentity> identities(static_cast<std::size_t>(owners));
    for (FileIdentity& id : identities)
        if (!in.number(8, id.device) || !in.number(8, id.inode) || !in.number(8, id.size))
            return std::nullopt;
    const std::uint32_t expected = checksum(in.from(start));
    if (!in.number(4, stored) || stored != expected || count != entries) return std::nullopt;
    return identities;
}

std::optional<std::string> read_descriptor(int fd) {
    std::string out;
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

// Whether a regular file stands at `path`; a link or a directory there is no mark.
bool regular_file_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool anything_at(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// One owed warning through the mail sender, from a body file in the work directory; the mail
// sender's process leaves `mark` just before it runs.
bool send_entry(RunContext& run, const OwedWarning& w, const std::string& mark) {
    auto reserved = reserve_work_file(run.names, run.work_dir, w.html ? ".HTM" : ".ATT");
    if (!reserved) {
        log_message(run, "Unable to create Warning Message %s!\n", run.work_dir);
        return false;
    }
    BodyFile body(reserved->path);
    auto out = platform::TextStream::adopt(std::move(reserved->fd), platform::OwnPath(body.path),
                                           true);
    if (!out.write(w.body) || !out.close()) {
        log_message(run, "Unable to write Warning Message %s!\n", body.path);
        return false;
    }
    return start_mail_sender(run, w.from, w.to, w.subject, body.path, mark) ==
           WarningOutcome::Sent;
}

}  // namespace

std::string WarningJournal::path_for(std::string_view claimed_path) {
    return beside_claimed_file(claimed_path, kExtension);
}

WarningJournal::WarningJournal(std::string path) : path_(std::move(path)) {}

std::string WarningJournal::mark_path(std::size_t index) const {
    return path_ + "." + std::to_string(index);
}

// A new entry starts without a mark: one that an earlier journal of this name left would count
// it handed over before it was. What cannot be removed there refuses the entry.
Status WarningJournal::clear_mark(std::size_t index) const {
    const std::string mark = mark_path(index);
    if (::unlink(mark.c_str()) == 0 || errno == ENOENT) return {};
    return Error::from_errno("cannot remove " + mark);
}

bool WarningJournal::remove_mark(RunContext& run, std::size_t index) const {
    const std::string mark = mark_path(index);
    if (::unlink(mark.c_str()) == 0 || errno == ENOENT) return true;
    const Error error = Error::from_errno("cannot delete " + mark);
    log_message(run, "Unable to delete Warning Journal %s!\n", mark);
    report_last_error(run, error);
    return false;
}

namespace {

// A journal file that holds no more than a start of the journal's first line: its creation was
// stopped before that line was written whole.
bool torn_at_creation(const std::string& path, const struct stat& st) {
    if (static_cast<std::uint64_t>(st.st_size) >= kMagic.size()) return false;
    const std::optional<std::string> bytes = platform::read_whole_file(path);
    return bytes && kMagic.starts_with(*bytes);
}

}  // namespace

Status WarningJournal::create_file() {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Error{EEXIST, path_ + " is not a regular file"};
        auto stale = open_journal(path_);
        if (stale) {
            if (stale->committed())
                return Error{EEXIST, path_ + " holds warnings owed from an earlier run"};
            stale->discard();
        } else if (torn_at_creation(path_, st)) {
            // A stop between its creation and its first write: it owes nothing.
            (void)::unlink(path_.c_str());
        } else {
            return Error{EEXIST, path_ + " is not a warning journal"};
        }
    } else if (errno != ENOENT) {
        return Error::from_errno("cannot examine " + path_);
    }
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error::from_errno("cannot create " + path_);
    if (!platform::write_all(fd.get(), kMagic)) {
        const Error error = Error::from_errno("cannot write " + path_);
        (void)::unlink(path_.c_str());
        return error;
    }
    fd_ = std::move(fd);
    on_disk_ = true;
    appending_ = true;
    size_ = static_cast<off_t>(kMagic.size());
    return {};
}

Status WarningJournal::add(const OwedWarning& warning) {
    Status added = append(warning);
    if (!added && !add_failure_) add_failure_ = added.error();
    return added;
}

Status WarningJournal::append(const OwedWarning& warning) {
    // A journal read from disk is never appended to; one committed empty by this run is.
    if (committed_ && !appending_ && on_disk_)
        return Error{EINVAL, path_ + " is committed already"};
    if (broken_) return Error{EIO, path_ + " holds a torn entry"};
    if (!appending_) {
        // A journal read from disk makes way for a new one.
        fd_.reset();
        on_disk_ = false;
        entries_.clear();
        if (Status created = create_file(); !created) return created;
    }
    if (Status cleared = clear_mark(entries_.size()); !cleared) return cleared;
    if (committed_) return add_committed(warning);
    const std::string record = encode_entry(warning);
    if (!platform::write_all(fd_.get(), record)) {
        const Error error = Error::from_errno("cannot write " + path_);
        // Take the torn entry back, so that the next one follows the last whole one.
        broken_ = ::ftruncate(fd_.get(), size_) != 0 || ::lseek(fd_.get(), size_, SEEK_SET) < 0;
        return error;
    }
    entries_.push_back({warning, size_ + static_cast<off_t>(kStateOffset), false});
    size_ += static_cast<off_t>(record.size());
    return {};
}

// Once the message was changed for good, each new warning is owed as soon as it is written:
// the entry, then a commit record that counts it.
Status WarningJournal::add_committed(const OwedWarning& warning) {
    std::string record = encode_entry(warning);
    const off_t state_offset = size_ + static_cast<off_t>(kStateOffset);
    record += encode_commit(entries_.size() + 1, owners_);
    if (!platform::write_all(fd_.get(), record) || ::fdatasync(fd_.get()) != 0) {
        const Error error = Error::from_errno("cannot write " + path_);
        broken_ = ::ftruncate(fd_.get(), size_) != 0 || ::lseek(fd_.get(), size_, SEEK_SET) < 0;
        return error;
    }
    entries_.push_back({warning, state_offset, false});
    size_ += static_cast<off_t>(record.size());
    return {};
}

bool WarningJournal::adds_owners(const std::vector<FileIdentity>& owners) const {
    for (const FileIdentity& id : owners)
        if (std::find(owners_.begin(), owners_.end(), id) == owners_.end()) return true;
    return false;
}

Status WarningJournal::commit(const std::vector<std::string>& owner_paths) {
    if (add_failure_)
        return Error{add_failure_->code, "a warning could not be journalled: " + add_failure_->text};
    std::vector<FileIdentity> owners;
    for (const std::string& path : owner_paths)
        if (auto id = identity_of(path)) owners.push_back(*id);
    const bool new_owners = adds_owners(owners);
    for (const FileIdentity& id : owners)
        if (std::find(owners_.begin(), owners_.end(), id) == owners_.end()) owners_.push_back(id);
    if (committed_) {
        // A committed journal on disk names the file that now stands for its message.
        if (!on_disk_ || !new_owners) return {};
        return write_commit();
    }
    if (entries_.empty()) {
        committed_ = true;
        return {};
    }
    if (!appending_) return Error{EINVAL, path_ + " was not written by this run"};
    if (broken_) return Error{EIO, path_ + " holds a torn entry"};
    // The entries are on disk before the record that makes them owed.
    if (::fdatasync(fd_.get()) != 0) return Error::from_errno("cannot sync " + path_);
    if (Status written = write_commit(); !written) return written;
    if (Status synced = sync_directory_of(path_); !synced) return synced;
    committed_ = true;
    return {};
}

// A commit record for every entry so far and the owners, at the end of the whole records.
Status WarningJournal::write_commit() {
    const std::string record = encode_commit(entries_.size(), owners_);
    if (::pwrite(fd_.get(), record.data(), record.size(), size_) !=
            static_cast<ssize_t>(record.size()) ||
        ::fdatasync(fd_.get()) != 0)
        return Error::from_errno("cannot write " + path_);
    size_ += static_cast<off_t>(record.size());
    if (::lseek(fd_.get(), size_, SEEK_SET) < 0) return Error::from_errno("cannot write " + path_);
    return {};
}

bool WarningJournal::owned_by(std::string_view claimed_path) const {
    const auto id = identity_of(claimed_path);
    return id && std::find(owners_.begin(), owners_.end(), *id) != owners_.end();
}

void WarningJournal::mark_ended() {
    if (!committed_ || !on_disk_ || !fd_.valid() || ended_) return;
    const char tag = kEndedTag;
    // Without the mark a later pass tells this message's end by its claimed file being gone.
    if (::pwrite(fd_.get(), &tag, 1, size_) == 1 && ::fdatasync(fd_.get()) == 0) {
        size_ += 1;
        ended_ = true;
        (void)::lseek(fd_.get(), size_, SEEK_SET);
    }
}

void WarningJournal::discard() {
    if (committed_) return;
    drop();
}

void WarningJournal::withdraw() {
    committed_ = false;
    drop();
}

void WarningJournal::drop() {
    fd_.reset();
    // A file that cannot be deleted now is deleted by the next run's recovery, unsent.
    if (on_disk_) (void)::unlink(path_.c_str());
    on_disk_ = appending_ = broken_ = false;
    size_ = 0;
    entries_.clear();
}

Status WarningJournal::mark_sent(const Entry& entry) {
    const char state = kSent;
    if (::pwrite(fd_.get(), &state, 1, entry.state_offset) != 1 || ::fdatasync(fd_.get()) != 0)
        return Error::from_errno("cannot mark a warning in " + path_);
    return {};
}

// The mail sender's mark becomes the entry's state in the journal, and then goes; when the state
// cannot be written the mark stays and keeps telling it.
void WarningJournal::settle(RunContext& run, std::size_t index) {
    Entry& entry = entries_[index];
    if (Status marked = mark_sent(entry); !marked) {
        log_message(run, "Unable to mark Warning Message %s sent!\n", entry.warning.subject);
        report_last_error(run, marked.error());
        return;
    }
    if (remove_mark(run, index)) entry.marked = false;
}

// Starts the mail sender for one owed entry, whose process leaves the entry's mark before it
// runs: from then on the mail counts as handed over, whatever becomes of this run.
bool WarningJournal::hand_over(RunContext& run, std::size_t index) {
    Entry& entry = entries_[index];
    const std::string mark = mark_path(index);
    // Whatever stands there (never a mark of ours: that would have counted the entry handed
    // over) is another's: it would refuse the start.
    if (anything_at(mark)) {
        log_message(run, "Unable to mark Warning Message %s sent!\n", entry.warning.subject);
        report_last_error(run, Error{EEXIST, mark + " is in the way"});
        return false;
    }
    entry.sent = entry.marked = send_entry(run, entry.warning, mark);
    // The mark of a mail sender that started and failed: the mail is owed again.
    if (!entry.sent) (void)remove_mark(run, index);
    return entry.sent;
}

void WarningJournal::remove_file(RunContext& run) {
    // The marks before the journal, so that none outlives it.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].marked && !remove_mark(run, i)) return;
    fd_.reset();
    on_disk_ = false;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
        const Error error = Error::from_errno("cannot delete " + path_);
        log_message(run, "Unable to delete Warning Journal %s!\n", path_);
        report_last_error(run, error);
    }
}

bool WarningJournal::send_owed(RunContext& run, bool remove) {
    if (!committed_) return entries_.empty();
    bool owed = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].sent && !hand_over(run, i)) owed = true;
        if (entries_[i].sent && entries_[i].marked) settle(run, i);
    }
    if (owed) return false;
    if (remove && on_disk_) remove_file(run);
    return true;
}

std::optional<WarningJournal> open_journal(std::string path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::optional<std::string> bytes = read_descriptor(fd.get());
    if (!bytes) return std::nullopt;
    // A stop between the journal's creation and its first write leaves a journal of ours that
    // holds nothing: uncommitted, it is deleted as any other.
    const bool torn_at_creation = bytes->size() < kMagic.size() && kMagic.starts_with(*bytes);
    if (!torn_at_creation && !std::string_view(*bytes).starts_with(kMagic)) return std::nullopt;

    WarningJournal journal(std::move(path));
    if (torn_at_creation) {
        journal.fd_ = std::move(fd);
        journal.on_disk_ = true;
        return journal;
    }
    Cursor in(*bytes);
    std::string_view skipped;
    in.take(kMagic.size(), skipped);
    std::size_t whole = in.pos();
    std::string_view tag;
    // Entries added after a commit are each followed by a commit record of their own: the last
    // whole commit record says how many entries are owed.
    std::size_t owed_entries = 0;
    std::size_t committed_end = 0;
    while (in.take(1, tag)) {
        if (tag[0] == kEndedTag && journal.committed_) {
            journal.ended_ = true;
            committed_end = whole = in.pos();
            continue;
        }
        if (tag[0] == kCommitTag) {
            auto owners = read_commit(in, journal.entries_.size());
            if (!owners) break;
            journal.owners_ = std::move(*owners);
            journal.committed_ = true;
            owed_entries = journal.entries_.size();
            committed_end = whole = in.pos();
            continue;
        }
        if (tag[0] != kEntryTag) break;
        std::optional<ReadEntry> entry = read_entry(in);
        if (!entry) break;  // a torn tail: dropped
        // A mail sender that started for it left its mark, whether or not the state was
        // written after that.
        const bool marked = regular_file_at(journal.mark_path(journal.entries_.size()));
        journal.entries_.push_back({std::move(entry->warning),
                                    static_cast<off_t>(entry->state_offset),
                                    entry->sent || marked, marked});
        whole = in.pos();
    }
    if (journal.committed_) journal.entries_.resize(owed_entries);
    journal.fd_ = std::move(fd);
    journal.on_disk_ = true;
    journal.size_ = static_cast<off_t>(journal.committed_ ? committed_end : whole);
    // Whatever follows the whole records is a torn tail: records written later go in its place.
    if (::lseek(journal.fd_.get(), journal.size_, SEEK_SET) < 0) return std::nullopt;
    return journal;
}

platform::Result<std::vector<std::string>> recover_journals(RunContext& run,
                                                           std::string_view directory) {
    std::vector<std::string> owed;
    const std::string pattern = "*" + std::string(kExtension);
    auto listed = platform::list_directory(directory, pattern);
    if (!listed) return listed.error();
    for (const platform::DirEntry& found : listed.value()) {
        if (found.is_directory) continue;
        const std::string path = platform::join_path(directory, found.name);
        std::optional<WarningJournal> journal = open_journal(path);
        if (!journal) {
            log_message(run, "Unable to read Warning Journal %s!\n", path);
            continue;
        }
        if (!journal->committed()) {
            journal->discard();
            continue;
        }
        const auto claimed = claimed_file_beside(directory, found.name);
        const bool still_claimed = !journal->ended() && claimed && journal->owned_by(*claimed);
        journal->send_owed(run, !still_claimed);
        if (still_claimed) owed.push_back(*claimed);
    }
    return owed;
}

}  // namespace engine
