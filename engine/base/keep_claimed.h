// A message that cannot be finished safely stays claimed, with the reason the pass logs for it.
#pragma once

#include <string>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"
#include "platform/result.h"

namespace engine {

// The message cannot be finished safely: it stays claimed (.MS_, its lock file kept) and the
// pass puts `reason` into the report log. `ends_pass`: the next message would meet the same
// failure (no scanner, a full disk), so the rest of the queue waits too. The first reason stands.
void keep_claimed(RunContext& run, MessageContext& msg, std::string reason, bool ends_pass = false);

// A work file of the message could not be made or written: the message stays claimed, and a
// full disk ends the pass.
void keep_claimed_for_work_file(RunContext& run, MessageContext& msg, const platform::Error& error);

}  // namespace engine
