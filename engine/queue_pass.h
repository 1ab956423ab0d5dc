// The pass over the claimed message files of one queue directory.
#pragma once

#include <string>
#include <string_view>

#include "engine/message_context.h"
#include "engine/run_context.h"
#include "platform/result.h"

namespace engine {

enum class ScanMode {
    Mailbox = 0,  // the engine claims the mailbox files itself
    Queue = 1,    // the host's queue: only files claimed outside the engine are touched
};

// Takes every claimed message file (*.MS_) of `directory` in turn, sets the claimed flag, and
// ends the walk early when the stop semaphore EXITSCAN.SEM appears.
void scan_queue_directory(RunContext& ctx, std::string_view directory, std::string_view work_dir,
                          ScanMode mode);

// The message cannot be finished safely: it stays claimed (.MS_, its lock file kept) and the
// pass puts `reason` into the report log. `ends_pass`: the next message would meet the same
// failure (no scanner, a full disk), so the rest of the queue waits too. The first reason stands.
void keep_claimed(RunContext& run, MessageContext& msg, std::string reason, bool ends_pass = false);

// A work file of the message could not be made or written: the message stays claimed, and a
// full disk ends the pass.
void keep_claimed_for_work_file(RunContext& run, MessageContext& msg, const platform::Error& error);

// The name the claimed file is given back under: its path with the last character 'G'.
std::string queue_name(std::string_view claimed_path);

// The message lock file beside a claimed file: its three-letter extension replaced by "LCK".
std::string message_lock_name(std::string_view claimed_path);

}  // namespace engine
