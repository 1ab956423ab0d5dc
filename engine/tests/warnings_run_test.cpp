// The built engine started as a process: the address rules of the header pass over messages the
// host stand-in queued and claimed, and the update notice that an installed update set sends
// through the real mail sender into the host's local queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_dirs.h"
#include "neighbours/mailsender/tests/mail_reader.h"
#include "platform/files.h"
#include "platform/ownmail.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::file_exists;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

class WarningRuns : public testing::EngineDirs {
protected:
    // Queues a message from `from` to `to` and returns its queue file without the extension.
    std::string queue(const std::string& from, const std::string& to) {
        const std::string body = root / ("body-" + std::to_string(++queued_));
        write_raw(body, "Hello\r\n");
        std::vector<std::string> argv{std::string(VARNHOLT_STAGE_DIR) + "/quillet-host", "queue",
                                      host, "LocalQ", "--to", to, "--from", from,
                                      "--subject", "Hello " + std::to_string(queued_),
                                      "--body-file", body};
        EXPECT_EQ(platform::run_and_wait(argv), 0);
        return local_q + "/QL" + std::to_string(queued_);
    }
    void claim() {
        EXPECT_EQ(platform::run_and_wait(
                      {std::string(VARNHOLT_STAGE_DIR) + "/quillet-host", "claim", host}),
                  0);
    }
    // The report lines of one message, from its "Processing" line to the next.
    std::string section_of(const std::string& message) {
        const std::string log = report();
        std::size_t start = log.find("Processing " + message + ".MSG\r\n");
        if (start == std::string::npos) return {};
        std::size_t end = log.find("\r\nProcessing ", start + 1);
        return log.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
    }
    // The queue files the mail sender delivered into the local queue, oldest first.
    std::vector<std::string> delivered_mails() {
        std::vector<std::string> files;
        for (const auto& e : platform::find_files(local_q, "QL*.MSG"))
            files.push_back(local_q + "/" + e.name);
        std::sort(files.begin(), files.end());
        return files;
    }

private:
    int queued_ = 0;
};

TEST_F(WarningRuns, HeaderPassSkipsListedRecipientsAndSenders) {
    set("General", "DoNotScanMailsToDomains", "partner.example,,other.example");
    set("General", "DoNotScanMailsToUser", "*@lists.example");
    set("General", "DoNotScanMailsFromUser", "backup@*");
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        std::string skip_line;  // empty: scanned
    } cases[] = {
        {"listed domain", "a@outside.example", "joe@PARTNER.example",
         "Not Scanning Mail as it is to Domain PARTNER.example.\r\n"},
        {"sub-domain of a listed domain", "a@outside.example", "joe@mail.partner.example", ""},
        {"domain behind an empty item", "a@outside.example", "joe@other.example", ""},
        {"listed user pattern", "a@outside.example", "news@lists.example",
         "Not Scanning Mail as it is to User news@lists.example.\r\n"},
        {"listed sender", "backup@example.org", "joe@example.org",
         "Not Scanning Mail as it is from User backup@example.org.\r\n"},
    };
    std::vector<std::string> messages;
    for (const Case& c : cases) messages.push_back(queue(c.from, c.to));
    claim();
    const auto finished = run();
    ASSERT_EQ(finished.exit_code, 0) << finished.out << finished.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string lines = section_of(messages[i]);
        ASSERT_FALSE(lines.empty()) << report();
        EXPECT_TRUE(file_exists(messages[i] + ".MSG"));
        if (c.skip_line.empty()) {
            EXPECT_EQ(lines.find("Not Scanning Mail"), std::string::npos) << lines;
        } else {
            EXPECT_NE(lines.find(c.skip_line + "Not processing " + messages[i] + ".MS_.\r\n"),
                      std::string::npos)
                << visible(lines);
        }
    }
}

TEST_F(WarningRuns, InstalledUpdateSendsTheNoticeThroughTheMailSender) {
    const fs::path stage = VARNHOLT_STAGE_DIR;
    fs::copy_file(stage / "Garnofel.exe", program + "/Garnofel.exe");
    fs::copy_file(stage / "update.adm", program + "/update.adm");
    const std::string set_dir = root / "download";
    fs::create_directories(set_dir);
    fs::create_directories(program + "/AVPLITE");
    set("Config", "TempDir", set_dir);
    set("Config", "DestDir", program + "/AVPLITE");
    set("General", "AdminEmailID", "admin@example.org, boss@example.org");
    set("UpdatedMessageToAdmin", "Filename", "update.adm");
    set("UpdatedMessageToAdmin", "Subject", "replaced by the tag");

    for (const char* enabled : {"0", "1"}) {
        SCOPED_TRACE(std::string("Enabled ") + enabled);
        set("UpdatedMessageToAdmin", "Enabled", enabled);
        write_raw(program + "/download.sem", "");
        write_raw(set_dir + "/DAILY.AVC", "database bytes");
        ASSERT_TRUE(platform::set_modification_time(set_dir + "/DAILY.AVC", 1717200000).ok());
        write_raw(set_dir + "/update.txt", "New <signatures> & fixes\r\nSecond line\r\n");
        const auto finished = run();
        ASSERT_EQ(finished.exit_code, 0) << finished.out << finished.err;
        EXPECT_FALSE(file_exists(program + "/update.txt")) << "deleted after the notice";
        if (enabled[0] == '0') {
            EXPECT_TRUE(delivered_mails().empty());
            continue;
        }
        const auto mails = delivered_mails();
        ASSERT_EQ(mails.size(), 2u) << report();
        const std::string first = read_raw(mails[0]);
        EXPECT_TRUE(first.starts_with("X-QLRcpt-To: admin@example.org\r\n"));
        EXPECT_TRUE(read_raw(mails[1]).starts_with("X-QLRcpt-To: boss@example.org\r\n"));
        const auto mail = testing_mail::parse(first.substr(first.find("\r\n") + 2));
        EXPECT_EQ(testing_mail::field(mail, "From").value_or(""), "postmaster@example.org");
        EXPECT_EQ(testing_mail::field(mail, "Subject").value_or(""),
                  "Varnholt (v1.0.0) updated its AntiVirus Database today.");
        EXPECT_EQ(testing_mail::field(mail, "X-Originator").value_or(""), "Varnholt");
        auto key = platform::ownmail::load_or_create_key(program);
        ASSERT_TRUE(key.ok());
        EXPECT_TRUE(platform::ownmail::verify_proof(
            key.value(), testing_mail::field(mail, "Message-ID").value_or(""),
            testing_mail::field(mail, "Date").value_or(""),
            testing_mail::field(mail, "X-Varnholt-Proof").value_or("")));

        std::tm local{};
        const std::time_t t = 1717200000;
        localtime_r(&t, &local);
        char date[32];
        std::strftime(date, sizeof date, "%m/%d/%Y %H:%M:%S", &local);
        const std::string rule(60, '=');
        EXPECT_EQ(visible(mail.body),
                  visible(std::string("This is to notify the administrator that Varnholt "
                                      "(v1.0.0) has\r\n"
                                      "successfully updated its AntiVirus Database today.\r\n\r\n"
                                      "Most Recent Updated File: DAILY.AVC\r\n"
                                      "Date of the Updated File: ") +
                          date +
                          "\r\nSize of the Updated File: 14 bytes\r\n\r\n"
                          "New <signatures> & fixes\r\nSecond line\r\n\r\n\r\n" +
                          rule +
                          "\r\nThank you for using Varnholt for Quillet Mail Server from "
                          "Example Mail Tools.\r\n\r\n"
                          "To get more information, visit our website:\r\n"
                          "www.example.com.\r\n" +
                          rule + "\r\n"));
        EXPECT_TRUE(reported("\tTo: admin@example.org, boss@example.org\r\n")) << report();
        EXPECT_TRUE(fs::is_empty(program + "/TEMP")) << "the body file is gone";
    }
}

}  // namespace
}  // namespace engine
