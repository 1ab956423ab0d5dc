#include "neighbours/dispatcher/dispatcher.h"

#include <cerrno>
#include <charconv>
#include <ostream>
#include <thread>

#include "neighbours/dispatcher/work_watch.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace dispatcher {

namespace {

std::chrono::milliseconds parse_interval(std::string_view text) {
    long ms = -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc{} || end != text.data() + text.size() || ms < 0 || ms > kMaxIntervalMs)
        return kDefaultInterval;
    return std::chrono::milliseconds(ms);
}

// Deletes the stop semaphore of `dir`; true when it was there.
bool stop_requested(const std::string& dir) {
    const std::string semaphore = platform::join_path(dir, kStopSemaphore);
    if (!platform::exists(semaphore)) return false;
    platform::remove_file(semaphore);
    return true;
}

// Waits `interval` or until there is work, looking for the stop semaphore meanwhile; true when
// it came.
bool pause_until_stop(const std::string& dir, std::chrono::milliseconds interval,
                      WorkWatch& work) {
    const auto until = std::chrono::steady_clock::now() + interval;
    for (;;) {
        if (stop_requested(dir)) return true;
        if (work.has_work()) return false;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kPoll));
    }
}

}  // namespace

platform::Result<Settings> read_settings(const std::string& dir) {
    const std::string file = platform::join_path(dir, kSettingsFile);
    Settings settings;
    settings.program = platform::profile::read(file, kSection, "Program");
    if (settings.program.empty()) return platform::Error{0, "no [Varnholt] Program in " + file};
    if (settings.program.front() != '/')
        settings.program = platform::join_path(dir, settings.program);
    settings.interval = parse_interval(platform::profile::read(file, kSection, "Interval"));
    return settings;
}

Outcome dispatch(const std::string& dir, std::ostream& err) {
    auto lock = platform::LockFile::acquire(platform::join_path(dir, kLockFile));
    if (!lock) {
        if (lock.error().code == EWOULDBLOCK) return Outcome::AlreadyRunning;
        err << "Tesmurak: " << lock.error().text << "\n";
        return Outcome::Failed;
    }
    // A stop request left from a time when no dispatcher ran is stale: only one made while
    // this run holds the lock ends it.
    stop_requested(dir);
    WorkWatch work(dir);
    for (;;) {
        // Read anew before every start: the console's set-up may change the entry meanwhile.
        auto settings = read_settings(dir);
        if (!settings) {
            err << "Tesmurak: " << settings.error().text << "\n";
            return Outcome::Failed;
        }
        // Noted before the start: what comes while the program runs may come too late for it
        // (a queue directory it has passed already) and is work for the next start.
        work.note_before_start();
        std::string error;
        platform::StartOptions options;
        options.working_directory = dir;
        if (platform::run_and_wait({settings->program}, options, &error) == -1)
            err << "Tesmurak: cannot start " << settings->program << ": " << error << "\n";
        if (pause_until_stop(dir, settings->interval, work)) break;
    }
    return Outcome::Stopped;
}

}  // namespace dispatcher
