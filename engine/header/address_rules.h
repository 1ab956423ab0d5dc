// The address rules: mail to listed domains or users, or from listed users, is not scanned; mail
// from listed users is deleted; the administrator's own mail is told apart. Each rule reads one
// [General] list; a missing or empty key turns it off.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/base/message_context.h"
#include "engine/base/run_context.h"

namespace engine {

// Characters of one item of an address list and of an attachment list; a longer item is not
// used (it could only match as a cut pattern would, which is not what was written).
inline constexpr std::size_t kAddressItem = 499;
inline constexpr std::size_t kAttachmentItem = 999;

// The items of a [General] list up to its first empty item, without those longer than
// `item_limit` (each of which is reported).
std::vector<std::string> rule_items(const RunContext& run, std::string_view key,
                                    std::size_t item_limit);
// The same from the settings as one snapshot holds them, for lists read together.
std::vector<std::string> rule_items(const RunContext& run, const SettingsSnapshot& settings,
                                    std::string_view key, std::size_t item_limit);

// Header pass: true when the recipient's domain (the text after its first '@') equals, without
// case, an item of DoNotScanMailsToDomains; the rule's line is logged.
bool skip_by_recipient_domain(const RunContext& run, std::string_view recipient);

// Header pass: true when the recipient matches an item of DoNotScanMailsToUser.
bool skip_by_recipient(const RunContext& run, std::string_view recipient);

// Header pass: true when the sender matches an item of DoNotScanMailsFromUser.
bool skip_by_sender(const RunContext& run, std::string_view sender);

// The three in turn, each only while no earlier one applied, on the settings as they are when
// the first is looked at (the three lists are read together).
bool skip_by_address_rules(const RunContext& run, std::string_view recipient,
                           std::string_view sender);

// The administrator list: [General] AdminEmailID, else "Postmaster@" and the host domain.
std::string administrator_list(const RunContext& run);

// True when the sender matches an item of the administrator list. Nothing is logged.
bool sender_is_admin(const RunContext& run, std::string_view sender);

// Pipeline, after content control: true when the message is to be deleted, the sender matching
// an item of DeleteMailFromUsers; the item that matched is logged.
bool delete_mail_from_users(const RunContext& run, const MessageContext& msg);

}  // namespace engine
