// Stand-ins until the address rules are built: no list skips a message and no sender is the
// administrator, so every message is scanned.
#include "engine/address_rules.h"

namespace engine {

bool skip_by_recipient_domain(const RunContext&, std::string_view) { return false; }

bool skip_by_recipient(const RunContext&, std::string_view) { return false; }

bool skip_by_sender(const RunContext&, std::string_view) { return false; }

bool sender_is_admin(const RunContext&, std::string_view) { return false; }

}  // namespace engine
