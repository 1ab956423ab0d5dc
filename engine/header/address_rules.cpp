#include "engine/header/address_rules.h"

#include <optional>

#include "engine/base/report_log.h"
#include "engine/base/strings.h"
#include "platform/names.h"

namespace engine {

namespace {

// The first item of the list that `matches` the text, or nothing; the list as `settings` holds
// it.
template <class Matcher>
std::optional<std::string> first_match(const RunContext& run, const SettingsSnapshot& settings,
                                       std::string_view key, std::string_view text,
                                       Matcher matches) {
    if (text.empty()) return std::nullopt;
    for (std::string& item : rule_items(run, settings, key, kAddressItem))
        if (matches(item, text)) return std::move(item);
    return std::nullopt;
}

bool pattern_matches(std::string_view item, std::string_view text) {
    return match_pattern(item, text);
}

// Whether an item of the list `key` matches the text; the rule's line is logged with `shown`.
template <class Matcher>
bool rule_applies(const RunContext& run, const SettingsSnapshot& settings, std::string_view key,
                  std::string_view text, Matcher matches, std::string_view line,
                  std::string_view shown) {
    if (!first_match(run, settings, key, text, matches)) return false;
    log_message(run, line, shown);
    return true;
}

bool recipient_domain_rule(const RunContext& run, const SettingsSnapshot& settings,
                           std::string_view recipient) {
    const std::size_t at = recipient.find('@');
    if (at == std::string_view::npos) return false;
    const std::string_view domain = recipient.substr(at + 1);
    auto equal = [](std::string_view item, std::string_view d) {
        return platform::iequals(item, d);
    };
    return rule_applies(run, settings, "DoNotScanMailsToDomains", domain, equal,
                        "Not Scanning Mail as it is to Domain %s.\n", domain);
}

bool recipient_rule(const RunContext& run, const SettingsSnapshot& settings,
                    std::string_view recipient) {
    return rule_applies(run, settings, "DoNotScanMailsToUser", recipient, pattern_matches,
                        "Not Scanning Mail as it is to User %s.\n", recipient);
}

bool sender_rule(const RunContext& run, const SettingsSnapshot& settings,
                 std::string_view sender) {
    return rule_applies(run, settings, "DoNotScanMailsFromUser", sender, pattern_matches,
                        "Not Scanning Mail as it is from User %s.\n", sender);
}

}  // namespace

std::vector<std::string> rule_items(const RunContext& run, const SettingsSnapshot& settings,
                                    std::string_view key, std::size_t item_limit) {
    std::vector<std::string> items;
    for (std::string& item : list_items(settings.read("General", key))) {
        if (item.size() > item_limit) {
            log_message(run, "Ignoring an item of %s longer than %d characters.\n", key,
                        item_limit);
            continue;
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<std::string> rule_items(const RunContext& run, std::string_view key,
                                    std::size_t item_limit) {
    return rule_items(run, SettingsSnapshot(run), key, item_limit);
}

bool skip_by_recipient_domain(const RunContext& run, std::string_view recipient) {
    return recipient_domain_rule(run, SettingsSnapshot(run), recipient);
}

bool skip_by_recipient(const RunContext& run, std::string_view recipient) {
    return recipient_rule(run, SettingsSnapshot(run), recipient);
}

bool skip_by_sender(const RunContext& run, std::string_view sender) {
    return sender_rule(run, SettingsSnapshot(run), sender);
}

bool skip_by_address_rules(const RunContext& run, std::string_view recipient,
                           std::string_view sender) {
    const SettingsSnapshot settings(run);
    return recipient_domain_rule(run, settings, recipient) ||
           recipient_rule(run, settings, recipient) || sender_rule(run, settings, sender);
}

std::string administrator_list(const RunContext& run) {
    std::string admins = read_general_key(run, "AdminEmailID");
    return admins.empty() ? "Postmaster@" + run.host_domain : admins;
}

bool sender_is_admin(const RunContext& run, std::string_view sender) {
    if (sender.empty()) return false;
    for (const std::string& item : list_items(administrator_list(run)))
        if (item.size() <= kAddressItem && match_pattern(item, sender)) return true;
    return false;
}

bool delete_mail_from_users(const RunContext& run, const MessageContext& msg) {
    auto item =
        first_match(run, SettingsSnapshot(run), "DeleteMailFromUsers", msg.sender, pattern_matches);
    if (!item) return false;
    log_message(run, "Mail deleted as it is from unauthorised user/domain: %s!\n", *item);
    return true;
}

}  // namespace engine
