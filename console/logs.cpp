/*
 * Finds and deletes the console's log files. viewer_directory derives the directory, log_files
 * lists its matching regular files, and delete_logs repeats that listing and deleting until the
 * directory is empty or the pass limit is reached.
 */
#include "console/logs.h"

#include "platform/files.h"

namespace console {

namespace {

constexpr std::string_view kLogPattern = "*.log";
// Passes of the flush over the directory: a program that keeps writing new logs cannot hold
// the console in the flush for ever.
constexpr int kMaxFlushPasses = 100;

}  // namespace

std::string_view log_file_name(LogFile log) {
    switch (log) {
        case LogFile::Report: return "/Report.log";
        case LogFile::VereDor: return "/VereDor.log";
        case LogFile::Download: return "/Download.log";
    }
    return {};
}

std::string viewer_directory(std::string_view report_directory, std::string_view consoledir) {
    if (report_directory.empty()) return std::string(consoledir);
    std::string d(report_directory);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    // Trailing slashes are dropped but one character always stays, so "/var/log//" becomes
    // "/var/log" and "///" becomes "/". The root then turns into "", so that appending
    // "/Report.log" gives a root path.
    return d == "/" ? std::string() : d;
}

std::vector<std::string> log_files(std::string_view directory) {
    std::vector<std::string> paths;
    for (const platform::DirEntry& e : platform::find_files(directory, kLogPattern)) {
        const std::string path = platform::join_path(directory, e.name);
        if (platform::is_regular_file(path)) paths.push_back(path);
    }
    return paths;
}

platform::Status delete_logs(std::string_view directory) {
    for (int pass = 0; pass < kMaxFlushPasses; ++pass) {
        const std::vector<std::string> logs = log_files(directory);
        if (logs.empty()) return {};
        for (const std::string& path : logs)
            if (platform::Status s = platform::remove_file(path); !s) return s;
    }
    return {};
}

}  // namespace console
