// What the finisher writes after a successful run: [Config] Lastupdate, the fetched version back
// into [Config] Lastver, and download.sem once the server completed a file transfer.
#pragma once

#include <string>

#include "platform/clock.h"

namespace downloader {

struct FinishInput {
    std::string ini_file;
    std::string semaphore_file;
    std::string fetched_version;
    int files_fetched = 0;
};

void finish(const FinishInput& run, const platform::LocalTime& now);

}  // namespace downloader
