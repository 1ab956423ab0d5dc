// Command line of the antivirus engine: the switches the scanning engine passes and one target.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/result.h"

namespace avscanner {

struct Options {
    bool delete_infected = false;            // "/E"
    std::optional<std::string> report_path;  // "/WA=<file>": the report is appended there
    std::string target;                      // the file or directory to scan
};

// Switches compare without case. "/-", "/M", "/P", "/B", "/Y", "/R" and "/*" are accepted and
// change nothing (every file is scanned, nothing is ever disinfected). An argument that is no
// switch is the target, so an absolute path works; exactly one target is required.
platform::Result<Options> parse_options(std::span<const std::string> args);

}  // namespace avscanner
