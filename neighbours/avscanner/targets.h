// The files one run scans.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace avscanner {

// A regular file: itself. A directory: its regular files in byte order of their names, joined
// to the directory as given; sub-directories are not entered (the engine's work dir holds only
// files while it is scanned). Anything else is an error, and so is a directory that cannot be
// listed.
platform::Result<std::vector<std::string>> files_to_scan(const std::string& target);

}  // namespace avscanner
