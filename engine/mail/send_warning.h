// send_warning: one warning mail from a warning section of the settings file and the template
// it names. The template becomes a body file in the work directory, the mail sender
// GARNOFEL.EXE of the run directory is started with the mail's sender, recipients, subject,
// body file and report log as separate arguments, and the body file is deleted once it ended.
// While a message is processed with a warning journal, its warnings go into the journal instead
// and are sent from there once the message reached its end state.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/run_context.h"
#include "engine/mail/templates.h"
#include "engine/mail/update_notice.h"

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
    // Delivered, with the message enclosed whole: the message itself goes no further.
    SentWithMessage,
};

// What a warning decided for the message it is about: one that carried it whole has it deleted.
inline void note_warning(MessageFate& fate, WarningOutcome outcome) {
    if (outcome == WarningOutcome::SentWithMessage) fate.delete_whole();
}

// A warning's body file in the work directory, deleted when it goes out of scope.
class BodyFile {
public:
    BodyFile() = default;
    explicit BodyFile(std::string file) : path(std::move(file)) {}
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    ~BodyFile() { remove(); }
    void remove();
    std::string path;
};

// Starts the mail sender GARNOFEL.EXE of the run directory with one mail's sender, recipients
// (as the mail sender takes them, without blanks), subject, body file and the report log, and
// waits for it. Sent when it ended with exit code 0; otherwise SenderFailed, reported with the
// subject. The body file is left to the caller. With `handed_mark`, the mail sender's own
// process creates that file just before it runs (see platform::StartOptions::created_file).
WarningOutcome start_mail_sender(const RunContext& run, std::string_view from, std::string_view to,
                                 std::string_view subject, const std::string& body_path,
                                 const std::string& handed_mark = {});

// An address from mail may go on the mail sender's command line: it holds no control
// character, no quote and no comma.
bool mail_address_acceptable(std::string_view address);

// Builds and sends one warning. A template that encloses the message (<show_actual_mail> with
// the message's content mark "forward") gives SentWithMessage, which has the message deleted, but
// only once the whole message was enclosed and the mail sender reported the mail delivered;
// otherwise the message goes on as if it had not been forwarded.
// With the message's journal set, everything is done up to the mail sender's start, but the body
// goes into the journal (a failed add is reported and NotSent; an added one counts as Sent). With
// the message's warnings owed already by an earlier run's journal, nothing is built or sent: one
// line is reported and the outcome is Sent, or SentWithMessage where the warning would have
// carried the message.
WarningOutcome send_warning(RunContext& run, const Warning& warning,
                            WarningSources sources = {});

}  // namespace engine
