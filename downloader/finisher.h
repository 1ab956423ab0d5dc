// What the finisher writes after a successful run: [Config] Lastupdate, the fetched version back
// into [Config] Lastver, and download.sem once the run changed Tempdir and the set there is
// whole (update_set.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "downloader/update_set.h"
#include "platform/clock.h"

namespace downloader {

struct FinishInput {
    std::string ini_file;
    std::string semaphore_file;
    std::string fetched_version;
    std::string temp_dir;
    std::string dest_dir;
    ListedSet listed;          // the run's whole listing
    bool set_changed = false;  // the run withdrew download.sem to write into Tempdir
};

// The reason when the set cannot be announced; nothing is written then.
std::optional<std::string> finish(const FinishInput& run, const platform::LocalTime& now);

}  // namespace downloader
