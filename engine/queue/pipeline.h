// The message pipeline: everything the engine does to one message after the header pass has
// accepted it.
#pragma once

#include <string_view>

#include "engine/scan/background_scan.h"
#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/run_context.h"

namespace engine {

class WarningJournal;

// Called with the claimed file open in `msg.message`, positioned after the header's empty line.
// Reads the rest of it and closes it, and returns what becomes of the message, which the queue
// pass carries out. The warnings it owes go into `journal` (committed before a rebuilt message
// replaces the claimed file); a rebuilt message stands under the claimed file's own name.
MessageFate process_message(RunContext& run, MessageContext& msg, WarningJournal& journal,
                            ScanMode mode);

// The same with the moves into and out of VHTEMP given, for tests that play the on-access
// scanner.
MessageFate process_message(RunContext& run, MessageContext& msg, WarningJournal& journal,
                            ScanMode mode, VhtempFiles& vhtemp);

}  // namespace engine
