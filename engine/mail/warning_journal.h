// The warning journal: the warning mails one message owes, kept in a file beside its claimed file
// until they went out. The warnings of a message are added while it is processed, committed once
// it reached its end state and sent after that; a journal that was never committed belongs to a
// message that is processed anew and sends nothing. So a stop of the engine at any point neither
// loses a warning of a finished message nor sends one twice for a message that is retried.
//
// File layout (all numbers little-endian):
//   "VARNHOLT WARNING JOURNAL 2\n"
//   per entry: 'E', state ('O' owed, 'S' handed to the mail sender), kind ('T' text, 'H' HTML), four u64 lengths
//              (from, to, subject, body), those bytes, u32 CRC-32 of everything from the kind
//              byte on (the state byte is left out, so that it can be rewritten in place)
//   commit:    'C', u64 number of entries, u8 number of owners, per owner u64 device, u64 inode
//              and u64 size, u32 CRC-32 of everything after the tag; an entry added after the
//              commit is followed by a commit record of its own
// The owners are the claimed files the journal was made for: the claimed file as it stood at the
// commit and the rebuilt message about to replace it. A journal beside a claimed file that is
// none of them (the host numbers its queue anew) belongs to another message.
//   ended:     'X' once the message reached its end state (after the last commit record)
// A tail that ends inside an entry or does not check out is dropped; only a commit record right
// behind the entries it counts makes the journal committed.
// Beside the journal, the empty file "<journal>.<n>" (mode 0600) is the mark of entry n (from 0):
// the mail sender's own process creates it just before it runs. An entry counts as handed over
// once its state is 'S' or its mark is there, so a stop of the engine at any moment neither loses
// the mail nor sends it twice (only an exec that fails just as the engine is stopped leaves the
// mark of a mail that never went). Once the mail sender ended with 0 the state is written and the
// mark removed; marks go before the journal does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "engine/base/message_record.h"
#include "engine/base/run_context.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace engine {

// One warning mail that is owed: the mail sender's arguments and the body file's text.
struct OwedWarning {
    std::string from, to, subject;
    bool html = false;      // the body is HTML: sent from a ".HTM" body file
    std::string body;       // the body file's bytes
};

class WarningJournal {
public:
    // <dir>/<name>.VHJ beside the claimed file <dir>/<name>.MS_ (the extension replaced).
    static std::string path_for(std::string_view claimed_path);
    explicit WarningJournal(std::string path);
    const std::string& path() const { return path_; }
    // Where the mail sender's process leaves its mark for entry `index`: "<path>.<index>".
    std::string mark_path(std::size_t index) const;
    // Appends one warning; after the commit it is owed at once. The first add removes a stale journal file of ours left at the path
    // (an uncommitted one) and creates the file with O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, mode
    // 0600; a symlink or other non-regular file at the path is refused (error), never followed,
    // and so are a committed journal (an earlier run's owed warnings) and a file not of ours.
    // A mark left at the new entry's mark path is removed; a directory there refuses the add.
    platform::Status add(const OwedWarning& warning);
    bool empty() const { return entries_.empty(); }  // nothing was added
    // Makes the entries durable and owed (write a commit record, fdatasync, fsync the directory),
    // for the claimed files `owners` (those that exist; the rebuilt message about to take the
    // claimed file's place among them). Before the commit a stop of the engine drops them; after
    // it they are sent once. Without entries nothing is written. A committed journal on disk
    // that does not yet name every owner gets a commit record that does. Fails when an add failed:
    // the message would lose a warning.
    platform::Status commit(const std::vector<std::string>& owners);
    // Whether the claimed file at `claimed_path` is one this journal was made for.
    bool owned_by(std::string_view claimed_path) const;
    bool committed() const { return committed_; }
    // Deletes an uncommitted journal (the message stays claimed and will be processed anew).
    // A committed one is never deleted here.
    void discard();
    // Deletes the journal whatever its state: its commit came just before a step that then
    // failed, so the message stays as it was and owes nothing yet.
    void withdraw();
    // Marks the journal of a message that reached its end state, before its warnings are sent.
    void mark_ended();
    bool ended() const { return ended_; }
    // Sends every committed entry not yet handed over (body written to a work file in
    // run.work_dir, ".ATT" or ".HTM" by the html flag, the mail sender started as send_warning
    // does). The mail sender's own process leaves the entry's mark just before it runs, so that a
    // stop at any later point never sends it again and one before never loses it; once the mail
    // sender ended with 0 the state byte is rewritten to sent in place (+ fdatasync) and the mark
    // removed. A start that fails or a mail sender that does not exit 0 removes the mark: the
    // entry stays owed. A mark an earlier run left is settled likewise; anything else at a mark's
    // path keeps its entry owed, with a line that says so. With `remove` the journal
    // is deleted once nothing is owed any more (the message it was made for is done or is
    // another one); without, it stays, every warning marked, for the message that is processed
    // again. A failure is logged; the entry stays owed for the next run and the journal is kept.
    // Returns true when nothing is owed any more. An uncommitted journal sends nothing.
    bool send_owed(RunContext& run, bool remove = true);

private:
    friend std::optional<WarningJournal> open_journal(std::string path);

    struct Entry {
        OwedWarning warning;
        off_t state_offset = 0;  // where its state byte is in the file
        bool sent = false;
        bool marked = false;     // its mail sender's mark is there
    };

    platform::Status append(const OwedWarning& warning);
    platform::Status create_file();
    platform::Status write_commit();
    bool adds_owners(const std::vector<FileIdentity>& owners) const;
    platform::Status add_committed(const OwedWarning& warning);
    void drop();
    platform::Status clear_mark(std::size_t index) const;
    bool remove_mark(RunContext& run, std::size_t index) const;
    platform::Status mark_sent(const Entry& entry);
    void settle(RunContext& run, std::size_t index);
    bool hand_over(RunContext& run, std::size_t index);
    void remove_file(RunContext& run);

    std::string path_;
    platform::UniqueFd fd_;    // the journal file, open for reading and writing
    bool on_disk_ = false;     // the file at path_ is this journal's
    bool appending_ = false;   // this object created the file and appends to it
    bool committed_ = false;
    bool ended_ = false;       // the message reached its end state
    bool broken_ = false;      // an append failed and could not be taken back: no commit
    off_t size_ = 0;           // bytes of the file that hold whole records
    std::vector<Entry> entries_;
    std::vector<FileIdentity> owners_;
    std::optional<platform::Error> add_failure_;  // a warning that could not be journalled
};

// Reads a journal file found on disk (for the pass's start). Nothing when it is not a regular
// file of ours or cannot be read; a torn last entry (a kill while it was appended) is dropped.
std::optional<WarningJournal> open_journal(std::string path);

// At the start of one directory's pass, before any message is taken: for every *.VHJ file of
// `directory`: an uncommitted one is deleted (its message never reached its end state and is
// processed anew); a committed one has its owed warnings sent (send_owed). One whose message is
// still claimed (the claimed file beside it is one of its owners, and it never reached its end
// state) stays, every warning marked sent; every other one (its message done, or the claimed file
// another message) is deleted once sent. Returns the claimed paths (<dir>/<name>.MS_, spelled as
// the queue pass spells them) of the journals that stay: their warnings are owed already, so when
// such a message is processed again it journals and sends none. An error when the directory
// cannot be listed.
platform::Result<std::vector<std::string>> recover_journals(RunContext& run,
                                                           std::string_view directory);

}  // namespace engine
