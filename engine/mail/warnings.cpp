#include "engine/mail/warnings.h"

#include "engine/header/address_rules.h"

namespace engine {

bool recipient_is_warned(const RunContext& run, const MessageContext& msg) {
    return msg.from_outside || switch_on(read_general_key(run, "ForceWarningToMailRecipients"));
}

WarningOutcome warn_party(RunContext& run, MessageContext& msg,
                          std::string_view section, Party party, std::string_view action,
                          std::string_view phrase) {
    const std::string admins = party == Party::Admin ? administrator_list(run) : std::string();
    Warning warning;
    warning.section = section;
    switch (party) {
    case Party::Admin:
        warning.to = admins;
        warning.to_origin = AddressOrigin::Settings;
        break;
    case Party::Sender:
        warning.to = msg.sender;
        warning.to_origin = AddressOrigin::Mail;
        break;
    case Party::Recipient:
        warning.to = msg.recipient;
        warning.to_origin = AddressOrigin::Mail;
        break;
    }
    warning.values.recipient = msg.recipient;
    warning.values.sender = msg.sender;
    warning.values.subject = msg.subject;
    warning.values.message_id = msg.message_id;
    warning.values.action = action;
    warning.values.phrase = phrase;
    return send_warning(run, warning, WarningSources{.message = &msg});
}

MessageFate send_virus_warnings(RunContext& run, MessageContext& msg,
                                ScanMode mode) {
    MessageFate decided;
    if (mode != ScanMode::Queue || msg.finding == ScanFinding::Clean || msg.archive_copy)
        return decided;
    note_warning(decided, warn_party(run, msg, "VirusWarningToSender", Party::Sender));
    if (recipient_is_warned(run, msg))
        note_warning(decided,
                     warn_party(run, msg, "VirusWarningToRecipient", Party::Recipient));
    note_warning(decided, warn_party(run, msg, "VirusWarningToAdmin", Party::Admin));
    return decided;
}

MessageFate send_admin_virus_warning(RunContext& run, MessageContext& msg,
                                     ScanMode mode) {
    MessageFate decided;
    if (mode != ScanMode::Queue || msg.archive_copy) return decided;
    note_warning(decided, warn_party(run, msg, "VirusWarningToAdmin", Party::Admin));
    return decided;
}

MessageFate send_content_warnings(RunContext& run, MessageContext& msg,
                                  std::string_view action_text, std::string_view phrase) {
    MessageFate decided;
    if (msg.archive_copy) return decided;
    note_warning(decided, warn_party(run, msg, "ContentWarningToAdmin", Party::Admin,
                                     action_text, phrase));
    note_warning(decided, warn_party(run, msg, "ContentWarningToSender", Party::Sender,
                                     action_text, phrase));
    if (recipient_is_warned(run, msg))
        note_warning(decided, warn_party(run, msg, "ContentWarningToRecipient",
                                         Party::Recipient, action_text, phrase));
    return decided;
}

}  // namespace engine
