// The message pipeline: everything the engine does to one message after the header pass has
// accepted it.
#pragma once

#include <string_view>

#include "engine/message_context.h"
#include "engine/queue_pass.h"
#include "engine/run_context.h"

namespace engine {

// Called with the claimed file open in `msg.message`, positioned after the header's empty line.
// Reads the rest of it and closes it; leaves its results in the message context (among them
// `delete_message`, `quarantine_message` and `skip_message`, which the queue pass acts on).
void process_message(RunContext& run, MessageContext& msg, std::string_view directory,
                     std::string_view work_dir, ScanMode mode);

}  // namespace engine
