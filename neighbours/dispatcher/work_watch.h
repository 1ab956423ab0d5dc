// What the dispatcher looks at between two starts of the engine, to start it at once when there is
// work for it rather than at the end of its pause: a claimed message (*.MS_) in a queue directory
// of VARNHOLT.INI [General] InputMailDirectory that was not there when the last start began, and a
// download.sem other than the one there then.
//
// It polls: one stat of download.sem and of each queue directory per look, and a directory is
// listed only when its stat shows a change since it was last listed. A message the engine leaves
// claimed (it keeps a message it cannot take whole for the next run) is no new work, so a pass
// that leaves one does not make the next start follow at once.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace dispatcher {

inline constexpr std::string_view kEngineSettingsFile = "VARNHOLT.INI";
inline constexpr std::string_view kUpdateSemaphore = "download.sem";
inline constexpr std::string_view kClaimedPattern = "*.MS_";

class WorkWatch {
public:
    explicit WorkWatch(std::string dir) : dir_(std::move(dir)) {}

    // Before a start of the engine: reads the queue directories anew and notes what is there now
    // as seen (the start takes it, or leaves it claimed for a later start).
    void note_before_start();
    // Whether something has come since note_before_start() that the engine should take now.
    bool has_work();

private:
    struct Queue {
        std::string directory;
        platform::ReadStamp stamp;     // the directory as last listed
        std::set<std::string> seen;    // claimed names there at the last note_before_start()
    };
    // Lists `queue` when its stat shows a change; true when it holds a claimed name not seen.
    static bool new_claim(Queue& queue, bool note_as_seen);
    bool new_update_set();

    std::string dir_;
    std::vector<Queue> queues_;
    platform::ReadStamp update_stamp_;  // download.sem as the last note_before_start() saw it
    bool update_seen_ = false;          // it existed then
};

// The items of a comma list as the engine reads InputMailDirectory: trimmed, up to the first
// empty item.
std::vector<std::string> queue_directories(std::string_view list);

}  // namespace dispatcher
