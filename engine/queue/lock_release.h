// The message lock file's deletion, made good by the next run. The lock file goes only after the
// claimed file has left its claimed state (given back, quarantined or deleted), and a stop of the
// engine between the two would leave the lock beside a message that is no longer claimed, where
// no later run would meet it. So before the claimed file leaves, a second name "<name>.VHE" is
// linked to the lock file; it goes after the lock file. A run that finds such a name deletes the
// lock file when the claimed file is gone and the lock file is still the one linked (a lock file
// that a new claim of the same name made is another file), then the name itself.
#pragma once

#include <string>
#include <string_view>

#include "engine/base/run_context.h"

namespace engine {

class LockRelease {
public:
    // Links the note to the lock file of the claimed file at `claimed`. Without a lock file there
    // is nothing to make good and nothing is linked; a mailbox (the user's own files, claimed by
    // the engine itself) gets no note.
    LockRelease(const RunContext& run, std::string_view claimed, ScanMode mode);
    LockRelease(const LockRelease&) = delete;
    LockRelease& operator=(const LockRelease&) = delete;
    // The claimed file did not leave: the lock file stays, the note goes.
    ~LockRelease();

    // The claimed file has left: the lock file goes, then the note.
    void release();

private:
    std::string lock_;  // the lock file as spelled on disk
    std::string note_;  // empty when none was linked
};

// "<dir>/QL1.MS_" -> "<dir>/QL1.VHE".
std::string lock_release_note(std::string_view claimed_path);

// Makes good what an earlier run left of its lock releases in the queue directory `directory`,
// before its claimed files are taken. Only a note of ours goes: a regular file that is a second
// name of the lock file, or that the lock file's deletion left with no other name.
void finish_lock_releases(const RunContext& run, std::string_view directory);

}  // namespace engine
