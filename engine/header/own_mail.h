// The own-mail check: a message that carries the own-mail marker is one of the system's own mails
// only when its proof line checks out under this installation's key. A marker alone proves
// nothing, since any sender can write it.
#pragma once

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// True when the marker was seen and the proof over the message's Message-ID and Date is valid.
// A marker without a valid proof is logged; the message is then scanned like any other.
bool own_mail_proven(const RunContext& run, const MessageContext& msg);

}  // namespace engine
