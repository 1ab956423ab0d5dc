// send_warning: one warning mail from a warning section of the settings file and the template
// it names. The template becomes a body file in the work directory, the mail sender
// GARNOFEL.EXE of the run directory is started with the mail's sender, recipients, subject,
// body file and report log as separate arguments, and the body file is deleted once it ended.
#pragma once

#include <string_view>

#include "engine/message_context.h"
#include "engine/run_context.h"
#include "engine/templates.h"
#include "engine/update_notice.h"

namespace engine {

// Where a recipient list comes from. A list from the settings may hold several addresses; an
// address taken from mail is one address and is refused when it holds a character that could
// make it more (see mail_address_acceptable).
enum class AddressOrigin { Settings, Mail };

struct Warning {
    std::string_view section;  // the warning section, e.g. "VirusWarningToSender"
    std::string_view to;       // recipient list; empty: "postmaster@" and the host domain
    AddressOrigin to_origin = AddressOrigin::Settings;
    PlaceholderValues values;
};

// What the tags of a template draw on. Without a message the list and enclosed-message tags
// write nothing; without an update record the update tag writes an empty one.
struct WarningSources {
    MessageContext* message = nullptr;         // segment list, report mark, content mark
    const NewestUpdateFile* update = nullptr;  // the installed set's newest file
};

enum class WarningOutcome {
    Disabled,      // the section's Enabled begins with "0" (or is missing): nothing reported
    Refused,       // an address from mail that may not be used; reported, nothing sent
    NotSent,       // template, mail sender or body file missing or unusable; reported
    SenderFailed,  // the mail sender could not be started or ended with an error; reported
    Sent,          // the mail sender ended with exit code 0: the mail was delivered
};

// An address from mail may go on the mail sender's command line: it holds no control
// character, no quote and no comma.
bool mail_address_acceptable(std::string_view address);

// Builds and sends one warning. A template that encloses the message (<show_actual_mail> with
// the message's content mark "forward") sets the message's delete_message, but only once the
// whole message was enclosed and the mail sender reported the mail delivered; otherwise the
// message goes on as if it had not been forwarded.
WarningOutcome send_warning(RunContext& run, std::string_view work_dir, const Warning& warning,
                            WarningSources sources = {});

}  // namespace engine
