// Who is warned about a message: the administrator list, the sender or the recipient, each with
// the message's recipient, sender, subject and Message-ID for %T, %F, %S and %I. The virus and
// content warnings of the pipeline are sent from here.
#pragma once

#include <string_view>

#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/run_context.h"
#include "engine/mail/send_warning.h"

namespace engine {

enum class Party {
    Admin,      // the administrator list of the settings
    Sender,     // the message's sender
    Recipient,  // the message's envelope recipient
};

// The recipient is warned too: the mail came from outside, or [General]
// ForceWarningToMailRecipients begins with "1".
bool recipient_is_warned(const RunContext& run, const MessageContext& msg);

// Sends the warning of `section` about the message to one party; `action` and `phrase` fill %A
// and %C. The message's segments, report mark and content mark feed the template's tags.
WarningOutcome warn_party(RunContext& run, MessageContext& msg,
                          std::string_view section, Party party, std::string_view action = {},
                          std::string_view phrase = {});

// Pipeline, after the scan and before the rebuild takes the infected parts out: in queue mode,
// when the scan's finding is not clean (infected, cleaned or deleted) and the message is no
// archive copy, VirusWarningToSender, VirusWarningToRecipient (when recipient_is_warned) and
// VirusWarningToAdmin, in this order. Each of these three returns what its warnings decided for
// the message (a warning that carried it whole has it deleted).
MessageFate send_virus_warnings(RunContext& run, MessageContext& msg,
                                ScanMode mode);

// A message quarantined whole for an infection it cannot lose: in queue mode, unless it is an
// archive copy, VirusWarningToAdmin alone (the sender and the recipient get nothing of it).
MessageFate send_admin_virus_warning(RunContext& run, MessageContext& msg,
                                     ScanMode mode);

// Content control, once a phrase was found: unless the message is an archive copy,
// ContentWarningToAdmin, ContentWarningToSender and ContentWarningToRecipient (when
// recipient_is_warned), with the action text and the phrase. With content_mark "forward" set
// first, a template that encloses the message has it deleted (send_warning).
MessageFate send_content_warnings(RunContext& run, MessageContext& msg,
                                  std::string_view action_text, std::string_view phrase);

}  // namespace engine
