// The one way a claimed file is replaced by a new message (the rebuild's, the disclaimer
// splice's): the new message is written beside the claimed file under its replacement name,
// given the claimed file's permission bits (and in queue mode its modification time), flushed to
// disk, renamed over the claimed file in one step, and the directory flushed. Whenever the
// engine stops, the claimed file is the message as it came or the whole new one; a replacement
// file a stop left behind is swept when the next pass over the directory begins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/run_context.h"
#include "platform/files.h"
#include "platform/result.h"

namespace engine {

// Beside the claimed file: its display name without the last three characters followed by
// "OUT" (QL12345.MS_ gives ql12345.OUT).
std::string replacement_file_name(std::string_view claimed_path);

// Creates the replacement file of a claimed file, empty. A file of that name is a stale one of
// ours, or planted: it goes first (a link as a link), and the new file never follows a link.
platform::Result<std::string> create_replacement_file(std::string_view claimed_path);

// Puts the written replacement in the claimed file's place. On failure the claimed file is as it
// was and the replacement is gone.
platform::Status replace_claimed_file(const std::string& replacement,
                                      const std::string& claimed_path, ScanMode mode);

// Removes the replacement files that a stop between their writing and their rename left beside
// the claimed files of a directory (`claimed`: the names its listing gave), each with a line in
// the report log.
void sweep_replacement_files(const RunContext& run, std::string_view directory,
                             const std::vector<platform::DirEntry>& claimed);

}  // namespace engine
