// The message record: what a pass already did to a claimed message that a stop may leave claimed,
// kept in a file beside its claimed file, so that the next pass over the message does not do it
// again. It notes the files that take the claimed file's place (the disclaimer's splice, the
// rebuild) and whether they carry the disclaimer, and the files placed in the quarantine
// directory for the message (an infected part, the message as it came), each before it happens.
// The record is the message's while the claimed file beside it is one the record names (its
// owner: the claimed file as a pass took it, or a file noted as its replacement); a record beside
// another message of that name is deleted. It goes once the message reached its end state.
//
// File layout, one line a record after the first:
//   "VARNHOLT MESSAGE RECORD 1\n"
//   "O <device> <inode> <size> <D or ->\n"  an owner, D when it carries the disclaimer
//   "Q <size> <length> <path>\n"            a file of that size placed in the quarantine as
//                                           <path> (<length> bytes)
// Each line is written whole and flushed to disk before what it notes is done; a torn last line
// (a stop while it was written) is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/run_context.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace engine {

// Which file a claimed file is: a rebuild or another message of the same name is another file.
struct FileIdentity {
    std::uint64_t device = 0, inode = 0, size = 0;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> identity_of(std::string_view path);

class MessageRecord {
public:
    // <dir>/<name>.VHR beside the claimed file <dir>/<name>.MS_ (the extension replaced).
    static std::string path_for(std::string_view claimed_path);

    // The record of the claimed file at `claimed_path`: what earlier passes noted, when the record
    // beside it names it. A record of ours that names another file is deleted; anything else at
    // the path (no record of ours, a directory, a link) is left and refuses every note.
    static MessageRecord for_claimed(std::string claimed_path);

    MessageRecord(MessageRecord&&) noexcept = default;
    MessageRecord& operator=(MessageRecord&&) noexcept = default;

    const std::string& path() const { return path_; }
    // The claimed file, as this pass took it, carries the disclaimer already.
    bool carries_disclaimer() const { return disclaimer_; }

    // Notes, before the rename, that `replacement` (written whole) is about to take the claimed
    // file's place, with or without the disclaimer in it.
    platform::Status note_replacement(const std::string& replacement, bool with_disclaimer);

    // The quarantine file an earlier pass placed for this message that still holds the bytes of
    // `source`; each such file answers one source of a pass.
    std::optional<std::string> placed_before(const std::string& source);
    // Notes that a file with the size of `source` is about to be placed as `target`.
    platform::Status note_placing(const std::string& source, const std::string& target);

    // Deletes the record: the message reached its end state.
    void remove();

private:
    struct Placed {
        std::uint64_t size = 0;
        std::string path;
        bool answered = false;  // it answered a source of this pass
    };

    explicit MessageRecord(std::string claimed_path);
    platform::Status append(std::string lines);
    std::string owner_line(const FileIdentity& id, bool with_disclaimer) const;

    std::string claimed_;
    std::string path_;
    platform::UniqueFd fd_;        // open for appending once this pass wrote to the record
    bool on_disk_ = false;         // the record at path_ is this message's
    bool owner_noted_ = false;     // the claimed file as taken is one of its owners
    bool disclaimer_ = false;
    std::optional<platform::Error> refused_;  // what stands at the path is none of ours
    std::vector<Placed> placed_;   // what earlier passes placed in the quarantine
};

// At the start of one directory's pass: deletes every record of `directory` whose message is no
// longer claimed there (given back, quarantined, deleted) or is another message of that name.
void sweep_message_records(const RunContext& run, std::string_view directory);

}  // namespace engine
