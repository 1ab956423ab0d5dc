// A message that cannot be finished safely stays claimed, with the reason the pass logs for it.
#pragma once

#include "engine/base/message_fate.h"
#include "platform/result.h"

namespace engine {

// A work file of the message could not be made or written: the message stays claimed, and a
// full disk ends the pass.
StaysClaimed stays_claimed_for_work_file(const platform::Error& error);

}  // namespace engine
