#include "downloader/finisher.h"

#include "downloader/datetime.h"
#include "downloader/text_util.h"
#include "platform/profile.h"

namespace downloader {

std::optional<std::string> finish(const FinishInput& run, const platform::LocalTime& now) {
    // The engine installs the set once download.sem exists: only a whole set gets it. A run that
    // wrote nothing into Tempdir leaves the announcement as it found it.
    if (run.set_changed) {
        if (auto failed = announce_set(run.listed, run.temp_dir, run.dest_dir, run.semaphore_file)) return failed;
    }
    (void)platform::profile::write(run.ini_file, "Config", "Lastupdate", lastupdate_text(now));
    (void)platform::profile::write(run.ini_file, "Config", "Lastver",
                                   std::string(trim(run.fetched_version)));
    return std::nullopt;
}

}  // namespace downloader
