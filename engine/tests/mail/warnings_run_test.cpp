// The built engine started as a process: the address rules of the header pass over messages the
// host stand-in queued and claimed; infected (scripted fake antivirus engine), forbidden-attachment
// and forwarded messages, and the update notice of an installed update set, each answered with
// warnings that the real mail sender delivers into the host's local queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base64_lines.h"
#include "engine_dirs.h"
#include "neighbours/mailsender/tests/mail_reader.h"
#include "platform/files.h"
#include "platform/ownmail.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::base64_lines;
using testing::file_exists;
using testing::read_raw;
using testing::visible;
using testing::write_raw;

// Fixture that drives the engine end to end: messages are queued and claimed through the host
// helper executable, run() starts the engine, and the tests then read its report and the local
// queue. Its only own state, queued_, numbers each queued message so that body files, subjects and
// queue names stay distinct.
class WarningRuns : public testing::EngineDirs {
protected:
    // Queues a message from `from` to `to` and returns its queue file without the extension.
    std::string queue(const std::string& from, const std::string& to) {
        // The counter is incremented first, so the first message gets body-1, subject "Hello 1"
        // and queue name QL1.
        const std::string body = root / ("body-" + std::to_string(++queued_));
        write_raw(body, "Hello\r\n");
        std::vector<std::string> argv{std::string(VARNHOLT_STAGE_DIR) + "/quillet-host", "queue",
                                      host, "LocalQ", "--to", to, "--from", from,
                                      "--subject", "Hello " + std::to_string(queued_),
                                      "--body-file", body};
        // EXPECT rather than ASSERT: a failed queue is recorded but the name is still returned,
        // and the test then fails again on the missing report section.
        EXPECT_EQ(platform::run_and_wait(argv), 0);
        // The name assumes the host numbers queue files in the same order as this counter, from
        // QL1 in a fresh local queue; the third call returns local_q + "/QL3".
        return local_q + "/QL" + std::to_string(queued_);
    }
    // Every test here calls it once, after all of its messages are queued and before run().
    void claim() {
        EXPECT_EQ(platform::run_and_wait(
                      {std::string(VARNHOLT_STAGE_DIR) + "/quillet-host", "claim", host}),
                  0);
    }
    // The report lines of one message, from its "Processing" line to the next.
    std::string section_of(const std::string& message) {
        // Empty when the report has no such section, and the header pass test treats that as a
        // failure.
        return testing::report_section(report(), message);
    }
    // The queue files the mail sender delivered into the local queue, oldest first.
    std::vector<std::string> delivered_mails() {
        std::vector<std::string> files;
        // Only .MSG files count; files with other extensions in the local queue are left out.
        for (const auto& e : platform::find_files(local_q, "QL*.MSG"))
            files.push_back(local_q + "/" + e.name);
        // Plain string order, so names of equal length sort by number, but "QL10.MSG" would sort
        // before "QL2.MSG".
        std::sort(files.begin(), files.end());
        return files;
    }

private:
    // Starts at zero in each test, because gtest builds a fresh fixture for every test.
    int queued_ = 0;
};

// Five messages go through one run, and each is checked against its own report section; the domain
// list holds an empty item between two commas.
TEST_F(WarningRuns, HeaderPassSkipsListedRecipientsAndSenders) {
    // A message that is scanned has its text examined before it goes back.
    install_fake("[Fake]\r\nCode=0\r\n");
    set("General", "DoNotScanMailsToDomains", "partner.example,,other.example");
    set("General", "DoNotScanMailsToUser", "*@lists.example");
    set("General", "DoNotScanMailsFromUser", "backup@*");
    // what labels the case in failure output; skip_line is the report line expected just before
    // the "Not processing" line.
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
    // messages[i] belongs to cases[i], because queue() numbers the messages in the order they are
    // queued.
    for (const Case& c : cases) messages.push_back(queue(c.from, c.to));
    // A single claim and run cover all five messages.
    claim();
    const auto finished = run();
    ASSERT_EQ(finished.exit_code, 0) << finished.out << finished.err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string lines = section_of(messages[i]);
        // ASSERT stops the whole test at the first case without a section, since every case shares
        // the same run.
        ASSERT_FALSE(lines.empty()) << report();
        // The message file is back under .MSG whether or not it was scanned.
        EXPECT_TRUE(file_exists(messages[i] + ".MSG"));
        // Scanned cases must show no skip line at all. Skipped ones must show the skip line
        // directly followed by "Not processing" and the claimed .MS_ name. The cases show that
        // domain matching ignores case, that the line echoes the recipient's spelling, and that a
        // sub-domain does not match.
        if (c.skip_line.empty()) {
            EXPECT_EQ(lines.find("Not Scanning Mail"), std::string::npos) << lines;
        } else {
            EXPECT_NE(lines.find(c.skip_line + "Not processing " + messages[i] + ".MS_.\r\n"),
                      std::string::npos)
                << visible(lines);
        }
    }
}

// The loop runs twice, Enabled 0 then 1. Both passes must remove update.txt, and only the second
// delivers the notice through the mail sender.
TEST_F(WarningRuns, InstalledUpdateSendsTheNoticeThroughTheMailSender) {
    install_mail_sender();
    // The notice template sits in the program directory under the name the Filename setting gives.
    fs::copy_file(fs::path(VARNHOLT_STAGE_DIR) / "update.adm", program + "/update.adm");
    const std::string set_dir = root / "download";
    fs::create_directories(set_dir);
    // The antivirus engine in use, with which the set is tested before it is installed.
    install_antivirus();
    set("Config", "TempDir", set_dir);
    set("Config", "DestDir", program + "/AVPLITE");
    set("General", "AdminEmailID", "admin@example.org, boss@example.org");
    set("UpdatedMessageToAdmin", "Filename", "update.adm");
    set("UpdatedMessageToAdmin", "Subject", "replaced by the tag");

    for (const char* enabled : {"0", "1"}) {
        SCOPED_TRACE(std::string("Enabled ") + enabled);
        set("UpdatedMessageToAdmin", "Enabled", enabled);
        // The semaphore and the set files are rewritten on every pass, so the Enabled=1 pass does
        // not depend on what the Enabled=0 pass left behind.
        write_raw(program + "/download.sem", "");
        write_raw(set_dir + "/DAILY.AVC", "database bytes");
        // The fixed modification time lets the Date line below be built from the same value with
        // local-time formatting.
        ASSERT_TRUE(platform::set_modification_time(set_dir + "/DAILY.AVC", 1717200000).ok());
        // The text holds <, > and &, and the body comparison expects it copied verbatim.
        write_raw(set_dir + "/update.txt", "New <signatures> & fixes\r\nSecond line\r\n");
        const auto finished = run();
        ASSERT_EQ(finished.exit_code, 0) << finished.out << finished.err;
        EXPECT_FALSE(file_exists(program + "/update.txt")) << "deleted after the notice";
        if (enabled[0] == '0') {
            // With the section disabled, no queue file is delivered at all.
            EXPECT_TRUE(delivered_mails().empty());
            continue;
        }
        const auto mails = delivered_mails();
        // The two comma-separated AdminEmailID entries give one queue file each, and the first
        // sorted file is expected to hold the first address.
        ASSERT_EQ(mails.size(), 2u) << report();
        const std::string first = read_raw(mails[0]);
        // Each queue file starts with an X-QLRcpt-To line naming one recipient; the mail itself
        // begins after the first CRLF, which the parse below skips.
        EXPECT_TRUE(first.starts_with("X-QLRcpt-To: admin@example.org\r\n"));
        EXPECT_TRUE(read_raw(mails[1]).starts_with("X-QLRcpt-To: boss@example.org\r\n"));
        const auto mail = testing_mail::parse(first.substr(first.find("\r\n") + 2));
        EXPECT_EQ(testing_mail::field(mail, "From").value_or(""), "postmaster@example.org");
        // The expected subject differs from the configured Subject value, so the configured text
        // is not what ends up in the mail.
        EXPECT_EQ(testing_mail::field(mail, "Subject").value_or(""),
                  "Varnholt (v1.0.0) updated its AntiVirus Database today.");
        EXPECT_EQ(testing_mail::field(mail, "X-Originator").value_or(""), "Varnholt");
        // Loads the key kept in the program directory; verify_proof then checks the proof header
        // against the mail's Message-ID and Date.
        auto key = platform::ownmail::load_or_create_key(program);
        ASSERT_TRUE(key.ok());
        EXPECT_TRUE(platform::ownmail::verify_proof(
            key.value(), testing_mail::field(mail, "Message-ID").value_or(""),
            testing_mail::field(mail, "Date").value_or(""),
            testing_mail::field(mail, "X-Varnholt-Proof").value_or("")));

        // Builds the expected date as month/day/year with 24-hour time, in the local zone of the
        // test process.
        std::tm local{};
        const std::time_t t = 1717200000;
        localtime_r(&t, &local);
        char date[32];
        std::strftime(date, sizeof date, "%m/%d/%Y %H:%M:%S", &local);
        // Sixty '=' characters frame the closing block of the notice.
        const std::string rule(60, '=');
        // The size line reads 14 because "database bytes" is 8 + 1 + 5 characters. The update text
        // follows, then two blank lines.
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
        // The report lists both recipients on one To line, just as they are configured.
        EXPECT_TRUE(reported("\tTo: admin@example.org, boss@example.org\r\n")) << report();
        // The TEMP directory must be empty after the notice is sent.
        EXPECT_TRUE(fs::is_empty(program + "/TEMP")) << "the body file is gone";
    }
}


// A multipart mail with a text part and one attachment per (name, content) pair.
std::string mime_mail(const std::string& from, const std::string& subject,
                      const std::vector<std::pair<std::string, std::string>>& attachments) {
    // To, Message-ID and boundary b1 are fixed. The text part comes first, so the attachments are
    // parts two onward, each base64-encoded by base64_lines, whose output the tests search for in
    // the rebuilt message.
    std::string m = "From: " + from + "\r\nTo: user@example.org\r\nSubject: " + subject +
                    "\r\nMessage-ID: <m1@outside.example>\r\nMIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain\r\n\r\nPlease see the attachment.\r\n";
    for (const auto& [name, content] : attachments)
        m += "--b1\r\nContent-Type: application/octet-stream; name=\"" + name +
             "\"\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" +
             base64_lines(content);
    // The closing delimiter ends the multipart body after the last attachment.
    return m + "--b1--\r\n";
}

// A column of the default virus-list format.
std::string col(const std::string& text) {
    // Pads to 23 characters and leaves longer text unpadded; col("invoice.exe") is 11 characters
    // plus 12 spaces.
    return text + std::string(text.size() < 23 ? 23 - text.size() : 0, ' ');
}

// Runs of the engine with the pipeline's stages: the scripted fake antivirus engine in AVPLITE,
// the mail sender and the staged templates, every warning section switched on.
class PipelineWarnings : public WarningRuns {
protected:
    // Every warning section that the pipeline tests expect is enabled here, so each test differs
    // only in its General settings and its input mail.
    void SetUp() override {
        WarningRuns::SetUp();
        install_fake("[Fake]\r\nCode=0\r\nInfectedCode=4\r\n");
        warning_sections({"VirusWarningToSender", "VirusWarningToRecipient", "VirusWarningToAdmin",
                          "AttachmentRemovedWarningToAdmin", "AttachmentRemovedWarningToSender",
                          "AttachmentRemovedWarningToRecipient", "ReservedAttachmentWarningToAdmin",
                          "ReservedAttachmentWarningToRecipient"});
    }

    // Queues and claims one message, runs the engine, and returns the claimed name without its
    // extension.
    std::string run_over(const std::string& eml) {
        const std::string input = root / "in.eml";
        write_raw(input, eml);
        EXPECT_EQ(platform::run_and_wait({std::string(VARNHOLT_STAGE_DIR) + "/quillet-host",
                                          "queue", host, "LocalQ", "--to", "user@example.org",
                                          "--eml", input}),
                  0);
        const std::string message = local_q + "/QL1";
        claim();
        const auto finished = run();
        // EXPECT lets the caller still receive the name, so its own checks show what happened.
        EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
        return message;
    }

    // Pairs the recipient taken from the queue file's first line with the parsed mail.
    struct Mail {
        std::string recipient;
        testing_mail::Message mail;
        std::string subject() const { return testing_mail::field(mail, "Subject").value_or(""); }
        // The text part of a multipart mail, or the body of a single-part one.
        std::string text() const {
            const std::string type = testing_mail::field(mail, "Content-Type").value_or("");
            if (!type.starts_with("multipart/")) return mail.body;
            auto parts = testing_mail::parts(mail.body, testing_mail::boundary_of(type));
            // With no parts found this returns an empty string, so the callers' find checks fail
            // instead of indexing past the end.
            return parts.empty() ? std::string() : testing_mail::parse(parts[0]).body;
        }
    };
    // The warnings delivered into the local queue: the mails that carry the marker.
    std::vector<Mail> warnings() {
        std::vector<Mail> mails;
        for (const std::string& path : delivered_mails()) {
            const std::string text = read_raw(path);
            const std::size_t end = text.find("\r\n");
            // 13 is the length of "X-QLRcpt-To: ", so the recipient is the rest of the first line,
            // end - 13 characters.
            Mail m{text.substr(13, end - 13), testing_mail::parse(text.substr(end + 2))};
            // Only mails carrying X-Originator count as warnings, so any other mail delivered into
            // the local queue is skipped.
            if (testing_mail::field(m.mail, "X-Originator")) mails.push_back(std::move(m));
        }
        return mails;
    }
    static std::vector<std::string> subjects(const std::vector<Mail>& mails) {
        std::vector<std::string> out;
        for (const Mail& m : mails) out.push_back(m.recipient + " " + m.subject());
        return out;
    }
};

// Each case clears the delivered mails and REPORT.LOG first, so warnings() and report() see only
// that case's run. In the second case the sender's address holds a comma, and no sender warning is
// expected.
TEST_F(PipelineWarnings, InfectedMessageWarnsSenderRecipientAndAdministrator) {
    struct Case {
        const char* what;
        std::string from;
        std::vector<std::string> expected;  // recipient and subject of each warning
    } cases[] = {
        {"sender from outside", "Some One <someone@outside.example>",
         {"someone@outside.example VirusWarningToSender", "user@example.org VirusWarningToRecipient",
          "Postmaster@example.org VirusWarningToAdmin"}},
        {"a sender address that would be two", "\"Mallory\" <evil,attacker@outside.example>",
         {"user@example.org VirusWarningToRecipient", "Postmaster@example.org VirusWarningToAdmin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& path : delivered_mails()) fs::remove(path);
        fs::remove(program + "/REPORT.LOG");
        const std::string message =
            run_over(mime_mail(c.from, "Invoice", {{"invoice.exe", "MZ FAKE-VIRUS:Test.Worm"}}));
        const auto mails = warnings();
        EXPECT_EQ(subjects(mails), c.expected) << report();
        // Both the attachment name and the quoted virus name are padded to 23 columns:
        // "invoice.exe" plus 12 spaces, a space, "\"Test.Worm\"" (11 characters) plus 12 spaces,
        // then " Deleted".
        const std::string line = col("invoice.exe") + " " + col("\"Test.Worm\"") + " Deleted\r\n";
        for (const Mail& m : mails) {
            EXPECT_NE(m.text().find(line), std::string::npos) << m.text();
            // Each warning must also carry the original subject, preceded by a space.
            EXPECT_NE(m.text().find(" Invoice\r\n"), std::string::npos) << "%S: " << m.text();
        }
        ASSERT_TRUE(file_exists(message + ".MSG")) << report();
        // The encoded attachment must be missing from the message left in the queue.
        EXPECT_EQ(read_raw(message + ".MSG").find(base64_lines("MZ FAKE-VIRUS:Test.Worm")),
                  std::string::npos)
            << "the infected attachment is gone from the message";
        // Only the case that expects two warnings checks the report line for the skipped sender
        // warning.
        if (c.expected.size() == 2) {
            EXPECT_TRUE(reported("Not sending Warning Message VirusWarningToSender to "
                                 "evil,attacker@outside.example"))
                << report();
        }
    }
}

// "*.VBS" matches "run.me.vbs" despite the difference in case. The warnings and the report name
// the file run_me.vbs, with the inner dot turned into an underscore. The harmless a.txt attachment
// must survive in the rebuilt message.
TEST_F(PipelineWarnings, ForbiddenAttachmentIsDeletedAndReported) {
    set("General", "AttachmentsNotAllowed", "*.VBS");
    const std::string message = run_over(mime_mail(
        "someone@outside.example", "Script", {{"run.me.vbs", "WScript.Echo 1"}, {"a.txt", "text"}}));
    const auto mails = warnings();
    EXPECT_EQ(subjects(mails), (std::vector<std::string>{
                                   "Postmaster@example.org AttachmentRemovedWarningToAdmin",
                                   "someone@outside.example AttachmentRemovedWarningToSender",
                                   "user@example.org AttachmentRemovedWarningToRecipient"}))
        << report();
    for (const Mail& m : mails)
        EXPECT_NE(m.text().find("Attachment: run_me.vbs\r\n"), std::string::npos) << m.text();
    EXPECT_TRUE(reported("Reserved Attachment <run_me.vbs>. Deleting!\r\n")) << report();
    ASSERT_TRUE(file_exists(message + ".MSG"));
    const std::string rebuilt = read_raw(message + ".MSG");
    EXPECT_EQ(rebuilt.find(base64_lines("WScript.Echo 1")), std::string::npos);
    EXPECT_NE(rebuilt.find(base64_lines("text")), std::string::npos);
}

// No sender warning is expected because ReservedAttachmentWarningToSender is not among the
// sections SetUp enables. The message leaves the queue entirely, under all three extensions
// checked at the end.
TEST_F(PipelineWarnings, ForwardedMessageReachesTheAdministratorInsideTheWarning) {
    set("General", "AttachmentsOfTypesForwardToAdmin", "*.doc");
    const std::string message = run_over(
        mime_mail("someone@outside.example", "Letter", {{"letter.doc", "a letter"}}));
    const auto mails = warnings();
    ASSERT_EQ(subjects(mails), (std::vector<std::string>{
                                   "Postmaster@example.org ReservedAttachmentWarningToAdmin",
                                   "user@example.org ReservedAttachmentWarningToRecipient"}))
        << report();
    EXPECT_TRUE(reported("Reserved Attachment <letter.doc>. eMail Forwarded to Admin!\r\n"));

    // mails[0] is the administrator's warning, as the asserted subject order above guarantees.
    const Mail& admin = mails[0];
    const std::string type = testing_mail::field(admin.mail, "Content-Type").value_or("");
    ASSERT_TRUE(type.starts_with("multipart/mixed")) << type;
    // The administrator's warning carries the explanation text in part one and the whole original
    // mail, with its attachment, enclosed as part two.
    const auto parts = testing_mail::parts(admin.mail.body, testing_mail::boundary_of(type));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_NE(testing_mail::parse(parts[0]).body.find("Attachment: letter.doc\r\n"),
              std::string::npos);
    const auto enclosed = testing_mail::parse(parts[1]);
    // The lookup spells the field "Content-type", and the expected value keeps its trailing
    // semicolon.
    EXPECT_EQ(testing_mail::field(enclosed, "Content-type").value_or(""), "message/rfc822;");
    EXPECT_NE(enclosed.body.find("Subject: Letter\r\n"), std::string::npos) << enclosed.body;
    EXPECT_NE(enclosed.body.find(base64_lines("a letter")), std::string::npos);

    EXPECT_FALSE(file_exists(message + ".MSG")) << "delivered only inside the warning";
    EXPECT_FALSE(file_exists(message + ".MS_"));
    EXPECT_FALSE(file_exists(message + ".LCK"));
}
}  // namespace
}  // namespace engine
