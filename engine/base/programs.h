// Starting outside programs and signalling the other programs of the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/run_context.h"
#include "platform/process.h"
#include "platform/result.h"

namespace engine {

// Starts argv[0] with the arguments (never through a shell) and waits until it ends. Returns its
// exit code, or -1 when it could not be started; nothing is shown either way, callers judge by
// what the program leaves behind.
int run_program(const std::vector<std::string>& argv, const platform::StartOptions& options = {});

// Broadcasts the registered message of that name to every program of the user that listens.
void broadcast_registered_message(std::string_view name);

// Writes the platform's text for the error to the report log.
void report_last_error(const RunContext& ctx, const platform::Error& error);
// The same for the calling thread's errno.
void report_last_error(const RunContext& ctx);

}  // namespace engine
