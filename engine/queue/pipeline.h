// The message pipeline: everything the engine does to one message after the header pass has
// accepted it.
#pragma once

#include <string_view>

#include "engine/scan/background_scan.h"
#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// Called with the claimed file open in `msg.message`, positioned after the header's empty line.
// Reads the rest of it and closes it; leaves its results in the message context (among them
// `delete_message`, `quarantine_message`, `skip_message` and `leave_claimed`, which the queue
// pass acts on). A rebuilt message stands under the claimed file's own name.
void process_message(RunContext& run, MessageContext& msg, std::string_view directory,
                     ScanMode mode);

// The same with the moves into and out of VHTEMP given, for tests that play the on-access
// scanner.
void process_message(RunContext& run, MessageContext& msg, std::string_view directory,
                     ScanMode mode, VhtempFiles& vhtemp);

}  // namespace engine
