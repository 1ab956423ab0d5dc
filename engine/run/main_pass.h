// The run after start-up: mailbox mode for a directory named on the command line, else the pass
// over the queue directories and the queue-run semaphore for the host.
#pragma once

#include <optional>
#include <string_view>

#include "engine/base/run_context.h"

namespace engine {

// The whole run of the program: start-up, one mode, the end. Returns the exit code.
int run_engine(int argc, char** argv);

// Mailbox mode for `argument`; returns the exit code, or nothing when the argument names no
// existing path and the queue pass is to follow.
std::optional<int> run_mailbox_mode(RunContext& ctx, std::string_view argument);

// The queue pass over [General] InputMailDirectory and the queue-run semaphore after it.
int run_queue_mode(RunContext& ctx);

}  // namespace engine
