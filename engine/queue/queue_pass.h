// The pass over the claimed message files of one queue directory.
#pragma once

#include <string>
#include <string_view>

#include "engine/base/keep_claimed.h"
#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// Takes every claimed message file (*.MS_) of `directory` in turn, sets the claimed flag, and
// ends the walk early when the stop semaphore EXITSCAN.SEM appears.
void scan_queue_directory(RunContext& ctx, std::string_view directory,
                          ScanMode mode);

// The name the claimed file is given back under: its path with the last character 'G'.
std::string queue_name(std::string_view claimed_path);

// The message lock file beside a claimed file: its three-letter extension replaced by "LCK".
std::string message_lock_name(std::string_view claimed_path);

}  // namespace engine
