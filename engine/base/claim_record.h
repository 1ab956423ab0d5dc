// The claim record: what the engine saw of a claimed message when it first took it (which file
// it is, its size, its modification time and its access bits), in a small file beside it, so
// that a claimed message whose bytes or mode changed since (a scanner acting on the queue
// directory, a program that wrote into it) is never delivered, on this pass or any later one.
// The engine's own replacement of the claimed file (the rebuild, the disclaimer splice) is
// recorded before it takes the claimed file's place, so that a stop at any moment leaves a
// claimed file the record knows.
//
// A message the engine keeps claimed for what it holds (past a bound of the second view without
// a quarantine directory, more than the memory it has) gets a note of why and of what would
// lift it: until it changes or that is lifted, a pass only looks at it.
//
// File layout (text): "VARNHOLT CLAIM 1\n", then one line per state the claimed file may have,
// "<device> <inode> <size> <mtime seconds> <mtime nanoseconds> <mode, octal>\n": the file as
// first taken, then each replacement of the engine's own; a note is a line
// "K <q|m> <address-space limit> <reason>\n" (the last one counts).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/result.h"

namespace engine {

// One state of a claimed file. The write bits of its mode are left out: the engine itself makes
// a claimed file writable before its end state, which a stop may leave done.
struct ClaimedState {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0;
    std::uint32_t mode = 0;
    bool operator==(const ClaimedState&) const = default;
};
ClaimedState claimed_state_of(const struct stat& status);

// <dir>/<name>.VHC beside the claimed file <dir>/<name>.MS_ (the extension replaced).
std::string claim_record_path(std::string_view claimed_path);

enum class ClaimLook {
    Taken,     // no record yet: this take is the first, and its record was written
    Same,      // the claimed file is in a state its record knows
    Changed,   // it is not: `change` says how
    NotAFile,  // nothing to record (no regular file there, a record that cannot be written)
};
// What lifts a note: a quarantine directory set up, or a larger address space than the noted.
enum class KeptUntil { QuarantineDirectory, MoreMemory };
struct KeptNote {
    KeptUntil until = KeptUntil::QuarantineDirectory;
    std::uint64_t address_space = 0;  // the limit on it when the note was made
    std::string reason;
};

struct ClaimCheck {
    ClaimLook look = ClaimLook::NotAFile;
    std::string change;  // "size 120 is now 0", "mode 0600 is now 0000", ...
    std::optional<KeptNote> kept;  // with Same: why it stayed claimed for what it holds
};

// The limit on this process's address space (the largest number where there is none).
std::uint64_t address_space_limit();

// The note joins the record (where there is one).
platform::Status note_kept(const std::string& claimed_path, const KeptNote& note);

// The claimed file against its record: one stat and one read of the record; the record written
// when there is none (or none that reads as one).
ClaimCheck look_at_claim(const std::string& claimed_path);

// The engine's own replacement of the claimed file, with its status just before it is renamed
// over the claimed file, joins the record (where there is one).
platform::Status record_replacement(const std::string& claimed_path,
                                    const struct stat& replacement);

// The record goes: the message leaves its claimed state.
void drop_claim_record(const std::string& claimed_path);

// Removes the records of a directory whose claimed file is gone (`claimed`: the names of the
// claimed files its listing gave), so that a later message of the same name is not judged by
// another's record.
void sweep_claim_records(std::string_view directory, const std::vector<std::string>& claimed);

}  // namespace engine
