// The downloader's intervals and time bounds, each shortenable by an environment variable (a
// test hook) so that no test waits minutes.
#pragma once

#include <cstdint>

#include "downloader/bounds.h"

namespace downloader {

struct Intervals {
    int watchdog_ms;
    int request_timeout_ms;
    int finisher_ms;
    int run_limit_ms = kRunLimitMs;            // the whole FTP or HTTP run
    int ms_per_mib = kMsPerMiB;                // a transfer's slowest rate
    int transfer_grace_ms = kTransferGraceMs;  // added to each transfer's time for its start

    // Longest a transfer of `bytes` may take.
    std::int64_t transfer_limit_ms(std::int64_t bytes) const;

    // The built-in intervals, each replaced by its test hook when that holds a positive number:
    // VARNHOLT_DOWNLOAD_WATCHDOG_MS, VARNHOLT_DOWNLOAD_TIMEOUT_MS, VARNHOLT_DOWNLOAD_FINISHER_MS,
    // VARNHOLT_DOWNLOAD_RUN_LIMIT_MS, VARNHOLT_DOWNLOAD_MS_PER_MIB,
    // VARNHOLT_DOWNLOAD_TRANSFER_GRACE_MS.
    static Intervals from_environment();
};

}  // namespace downloader
