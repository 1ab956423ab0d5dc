// The dispatcher's loop: start the named program, pause, again, until the stop semaphore.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace dispatcher {

inline constexpr std::string_view kLockFile = "tesmurak.lck";
inline constexpr std::string_view kStopSemaphore = "tesmurak.sem";
inline constexpr std::string_view kSettingsFile = "Tesmurak.ini";
inline constexpr std::string_view kSection = "Varnholt";

// Pause between the end of one start and the next when no work comes meanwhile, unless
// [Varnholt] Interval says otherwise. Each idle pass writes its "Processing Directory" lines
// into REPORT.LOG (about 50 bytes a queue directory): at three passes an hour two directories
// fill about 50 KB a week, so at the default MaxReportSize of 100 KB a virus caught stays in
// REPORT.LOG or REPORT.LOG.OLD for more than a week of idle.
inline constexpr std::chrono::milliseconds kDefaultInterval{20 * 60 * 1000};
// Longest pause accepted from the settings (a day).
inline constexpr long kMaxIntervalMs = 86'400'000;
// How often a pause looks for the stop semaphore and for work (neighbours/dispatcher/work_watch.h):
// a message claimed meanwhile is taken within about this time.
inline constexpr std::chrono::milliseconds kPoll{250};

struct Settings {
    std::string program;  // absolute path of the program to start
    std::chrono::milliseconds interval = kDefaultInterval;
};

// [Varnholt] Program (a relative name is taken in `dir`) and Interval (milliseconds; a value
// that is no number from 0 to kMaxIntervalMs gives the default) of Tesmurak.ini in `dir`.
platform::Result<Settings> read_settings(const std::string& dir);

enum class Outcome {
    Stopped,         // the stop semaphore came (and was deleted)
    AlreadyRunning,  // another dispatcher holds the lock
    Failed,          // no lock file, or no program named
};

// Holds the lock file of `dir` for the whole run and starts the program, again after each pause
// or at once when work comes, until the stop semaphore appears; one already there when the run
// starts is stale and only deleted. Problems go to `err`.
Outcome dispatch(const std::string& dir, std::ostream& err);

}  // namespace dispatcher
