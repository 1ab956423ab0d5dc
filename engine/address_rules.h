// The address rules of the header pass: mail to listed domains or users, or from listed users,
// is not scanned; the administrator's own mail is told apart.
#pragma once

#include <string_view>

#include "engine/run_context.h"

namespace engine {

// True when the recipient's domain is listed in [General] DoNotScanMailsToDomains.
bool skip_by_recipient_domain(const RunContext& run, std::string_view recipient);

// True when the recipient matches an item of [General] DoNotScanMailsToUser.
bool skip_by_recipient(const RunContext& run, std::string_view recipient);

// True when the sender matches an item of [General] DoNotScanMailsFromUser.
bool skip_by_sender(const RunContext& run, std::string_view sender);

// True when the sender matches the administrator list ([General] AdminEmailID, else
// "Postmaster@" and the host domain).
bool sender_is_admin(const RunContext& run, std::string_view sender);

}  // namespace engine
