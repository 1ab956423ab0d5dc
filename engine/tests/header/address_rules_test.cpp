// The address rules over a settings file: each list key matched and not matched, the first
// matching item wins, an empty item ends a list, domains compare whole, over-long items unused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/header/address_rules.h"
#include "platform/profile.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::read_raw;
using testing::TempDir;

enum class Rule { ToDomain, ToUser, FromUser, Admin, Delete };

TEST(AddressRules, EachListKeyMatchedAndNot) {
    const std::string long_item(600, 'a');
    struct Case {
        const char* what;
        Rule rule;
        const char* key;
        std::string value;
        std::string address;
        bool applies;
        std::string logged;  // the report log afterwards
    } cases[] = {
        {"domain equal in another case", Rule::ToDomain, "DoNotScanMailsToDomains",
         "other.org, example.net", "joe@EXAMPLE.NET", true,
         "Not Scanning Mail as it is to Domain EXAMPLE.NET.\r\n"},
        {"sub-domain is another domain", Rule::ToDomain, "DoNotScanMailsToDomains", "example.net",
         "joe@mail.example.net", false, ""},
        {"domains are no patterns", Rule::ToDomain, "DoNotScanMailsToDomains", "*.net",
         "joe@example.net", false, ""},
        {"recipient without '@'", Rule::ToDomain, "DoNotScanMailsToDomains", "example.net",
         "example.net", false, ""},
        {"an empty item ends the list", Rule::ToDomain, "DoNotScanMailsToDomains",
         "other.org,,example.net", "joe@example.net", false, ""},
        {"user pattern of a whole domain", Rule::ToUser, "DoNotScanMailsToUser", "*@example.net",
         "joe@example.net", true, "Not Scanning Mail as it is to User joe@example.net.\r\n"},
        {"user pattern of another domain", Rule::ToUser, "DoNotScanMailsToUser", "*@example.net",
         "joe@example.org", false, ""},
        {"sender pattern", Rule::FromUser, "DoNotScanMailsFromUser", "boss@*", "Boss@x.org", true,
         "Not Scanning Mail as it is from User Boss@x.org.\r\n"},
        {"no list", Rule::FromUser, "DoNotScanMailsFromUser", "", "boss@x.org", false, ""},
        {"empty AdminEmailID: the host's postmaster", Rule::Admin, "AdminEmailID", "",
         "postmaster@EXAMPLE.org", true, ""},
        {"empty AdminEmailID, another sender", Rule::Admin, "AdminEmailID", "",
         "admin@example.org", false, ""},
        {"administrator pattern", Rule::Admin, "AdminEmailID", "root@x.org, adm*@example.org",
         "admin@example.org", true, ""},
        {"first matching item wins", Rule::Delete, "DeleteMailFromUsers",
         "spam*@x.org, *@x.org", "spammer@x.org", true,
         "Mail deleted as it is from unauthorised user/domain: spam*@x.org!\r\n"},
        {"no item matches", Rule::Delete, "DeleteMailFromUsers", "*@y.org", "spammer@x.org",
         false, ""},
        {"an over-long item is not used", Rule::Delete, "DeleteMailFromUsers",
         long_item + ",*@x.org", "a@x.org", true,
         "Ignoring an item of DeleteMailFromUsers longer than 499 characters.\r\n"
         "Mail deleted as it is from unauthorised user/domain: *@x.org!\r\n"},
    };
    TempDir dir;
    RunContext run;
    run.settings_file = dir / "VARNHOLT.INI";
    run.report.path = dir / "REPORT.LOG";
    run.host_domain = "example.org";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(run.settings_file);
        std::filesystem::remove(run.report.path);
        ASSERT_TRUE(platform::profile::write(run.settings_file, "General", c.key, c.value).ok());
        MessageContext msg;
        msg.sender = c.address;
        bool applies = false;
        switch (c.rule) {
        case Rule::ToDomain: applies = skip_by_recipient_domain(run, c.address); break;
        case Rule::ToUser: applies = skip_by_recipient(run, c.address); break;
        case Rule::FromUser: applies = skip_by_sender(run, c.address); break;
        case Rule::Admin: applies = sender_is_admin(run, c.address); break;
        case Rule::Delete: applies = delete_mail_from_users(run, msg); break;
        }
        EXPECT_EQ(applies, c.applies);
        EXPECT_EQ(read_raw(run.report.path), c.logged);
    }
}

}  // namespace
}  // namespace engine
