// The logs the main window shows and flushes: REPORT.LOG, VereDor.log and Download.log in
// [General] ReportDirectory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace console {

enum class LogFile { Report, VereDor, Download };

// The name the viewer appends to the directory ("/Report.log", ...).
std::string_view log_file_name(LogFile log);

// The directory the viewers look in: `report_directory` without a trailing '/' ("" for the root),
// the console's own directory when it is empty (the writers' own fallback). A directory that
// does not exist holds no log: the viewer then says so rather than showing another one.
std::string viewer_directory(std::string_view report_directory, std::string_view consoledir);

// The regular files of `directory` that match "*.log" (without case).
std::vector<std::string> log_files(std::string_view directory);

// Deletes every "*.log" file of `directory`, again while new ones appear, at most
// kMaxFlushPasses times over. Stops at the first delete that fails (a log that a running
// program holds); the logs deleted before it stay deleted.
platform::Status delete_logs(std::string_view directory);

}  // namespace console
