// The downloader's three intervals, each shortenable by an environment variable (a test hook)
// so that no test waits minutes.
#pragma once

namespace downloader {

struct Intervals {
    int watchdog_ms;
    int request_timeout_ms;
    int finisher_ms;

    // The built-in intervals, each replaced by its test hook when that holds a positive number:
    // VARNHOLT_DOWNLOAD_WATCHDOG_MS, VARNHOLT_DOWNLOAD_TIMEOUT_MS, VARNHOLT_DOWNLOAD_FINISHER_MS.
    static Intervals from_environment();
};

}  // namespace downloader
