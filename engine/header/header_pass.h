// The header pass of one claimed message: its header is copied into the header file while the
// envelope recipient, the sender and the fields the parsers look at are read, and the message is
// judged to be scanned or to be given back as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/base/message_context.h"
#include "engine/base/message_fate.h"
#include "engine/base/run_context.h"

namespace engine {

// The line the header file of a multipart/mixed or multipart/alternative message ends with,
// behind the header's empty line; a rebuild takes it for the preamble where the message has none.
inline constexpr std::string_view kMultipartNoteLine = "This is a multi-part message in MIME format.";

enum class HeaderOutcome {
    NotOpened,    // another program holds the claimed file
    GiveBack,     // skipped, or the header never ended: the message goes back unchanged
    KeepClaimed,  // a work file of it failed: it stays claimed
    Process,      // the pipeline follows; the claimed file is open after the header's empty line
};

struct HeaderPassResult {
    HeaderOutcome outcome = HeaderOutcome::Process;
    // Why the message stays claimed: always with NotOpened and KeepClaimed, and with Process
    // when the body's part file could not be reserved (the message then stays claimed whatever
    // the pipeline decides).
    std::optional<StaysClaimed> stays_claimed{};
};

// The name of the envelope recipient's header field, without its colon: [General]
// RecipientAddressField trimmed and without a final ':', else "X-QLRcpt-To".
std::string recipient_header_name(const RunContext& run);

// Opens the claimed file with deny sharing, resets the message context, starts the segment list
// and reads the header; then the skip rules. On Process the claimed file stays open in
// `msg.message`.
HeaderPassResult header_pass(RunContext& run, MessageContext& msg, const std::string& claimed,
                             std::string_view recipient_field);

// A domain equal, without case, to the host domain, the outbound domain, a right side of the
// host's translat.dat or a section name of its domains.dat.
bool is_local_domain(const RunContext& run, std::string_view domain);

// The domain test of an address: true when it holds '@' and the text after the first '@' is not
// a local domain. An address without '@' stays inside.
bool address_goes_outside(const RunContext& run, std::string_view address);

// The bare address of a From: value: blanks dropped, a quoted display name and a comment in
// parentheses left out, the text in angle brackets taken. At most 199 characters.
std::string sender_address(std::string_view from_value);

// The recipient named by a line whose first '<' has an 'r' two places before it (as a Received
// line's "for <...>"): the text up to the first '>'. Nothing when the line is not such a line.
std::optional<std::string> recipient_after_for(std::string_view line);

}  // namespace engine
