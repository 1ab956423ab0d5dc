#include "downloader/finisher.h"

#include "downloader/datetime.h"
#include "downloader/text_util.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace downloader {

void finish(const FinishInput& run, const platform::LocalTime& now) {
    (void)platform::profile::write(run.ini_file, "Config", "Lastupdate", lastupdate_text(now));
    (void)platform::profile::write(run.ini_file, "Config", "Lastver",
                                   std::string(trim(run.fetched_version)));
    // The engine installs the set once this exists; a failure to create it only delays that.
    if (run.files_fetched > 0) (void)platform::write_file_atomic(run.semaphore_file, "");
}

}  // namespace downloader
