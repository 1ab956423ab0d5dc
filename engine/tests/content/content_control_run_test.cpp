// Content control through the built engine started as a process: a claimed message that holds a
// listed phrase reaches the end state of the phrase's action, and the content warnings reach the
// host's local queue through the real mail sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_dirs.h"
#include "neighbours/mailsender/tests/mail_reader.h"
#include "platform/files.h"
#include "platform/process.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::file_exists;
using testing::read_raw;
using testing::write_raw;

// "lunch" only matches the subject and "noon" only the body, so the phrase lists below choose
// which part makes the hit.
const std::string kMessage = "From: ann@outside.example\r\nSubject: Lunch\r\n"
                             "Message-ID: <c1@outside.example>\r\n\r\n"
                             "Hello Joe,\r\nsee you at noon.\r\n";

// SetUp turns content control on, sets the administrator address and sets up the three
// content-warning sections, so every hit produces warnings through the mail sender.
class ContentControlRuns : public testing::EngineDirs {
protected:
    void SetUp() override {
        EngineDirs::SetUp();
        install_fake("[Fake]\r\nCode=0\r\nInfectedCode=4\r\n");
        warning_sections(
            {"ContentWarningToAdmin", "ContentWarningToSender", "ContentWarningToRecipient"});
        set("General", "ContentControlEnabled", "1");
        set("General", "AdminEmailID", "admin@example.org");
    }

    // Queues and claims the message, runs the engine; the claimed file without its extension.
    std::string run_over(const std::string& phrase_list, const std::string& message = kMessage) {
        // Each line of the list gives a phrase and then three flags. Going by the in-process
        // tests, the flags are quarantine, delete and forward to the administrator.
        write_raw(program + "/phrases.txt", phrase_list);
        const std::string input = root / "in.eml";
        write_raw(input, message);
        const std::string stand_in = std::string(VARNHOLT_STAGE_DIR) + "/quillet-host";
        // The host helper program queues the message for joe in LocalQ and then claims it, and
        // only after that does the engine run. QL1 is the first queue name, and the tests add
        // .MS_, .MSG or .LCK to it.
        EXPECT_EQ(platform::run_and_wait({stand_in, "queue", host, "LocalQ", "--to",
                                          "joe@example.org", "--eml", input}),
                  0);
        EXPECT_EQ(platform::run_and_wait({stand_in, "claim", host}), 0);
        const auto finished = run();
        EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
        return local_q + "/QL1";
    }

    // Recipient and section of every warning the mail sender delivered, and the admin's mail.
    std::vector<std::string> warnings(std::string* admin_mail = nullptr) {
        // Files are sorted by name so the warnings come out in delivery order.
        std::vector<std::string> files;
        for (const auto& e : platform::find_files(local_q, "QL*.MSG"))
            files.push_back(local_q + "/" + e.name);
        std::sort(files.begin(), files.end());
        std::vector<std::string> out;
        for (const std::string& f : files) {
            const std::string text = read_raw(f);
            const std::size_t end = text.find("\r\n");
            const auto mail = testing_mail::parse(text.substr(end + 2));
            // Each file's first line is the envelope and the rest is the mail. Mails without an
            // X-Originator field are skipped, so a delivered message does not count as a warning.
            if (!testing_mail::field(mail, "X-Originator")) continue;
            // The address is whatever follows "X-QLRcpt-To: " up to the first CR LF.
            const std::string to = text.substr(std::string("X-QLRcpt-To: ").size(),
                                               end - std::string("X-QLRcpt-To: ").size());
            out.push_back(to + " " + testing_mail::field(mail, "Subject").value_or(""));
            if (admin_mail && to == "admin@example.org") *admin_mail = text;
        }
        return out;
    }
};

// "lunch" hits the subject with the delete flag. No queue file of any state is left, and each of
// the three parties gets their own warning.
TEST_F(ContentControlRuns, ADeletedMessageIsGoneAndTheThreeAreWarned) {
    const std::string m = run_over("lunch,0,1,0\r\n");
    EXPECT_FALSE(file_exists(m + ".MS_") || file_exists(m + ".MSG") || file_exists(m + ".LCK"))
        << report();
    EXPECT_EQ(warnings(), (std::vector<std::string>{
                              "admin@example.org ContentWarningToAdmin",
                              "ann@outside.example ContentWarningToSender",
                              "joe@example.org ContentWarningToRecipient"}));
}

// A forward takes the message out of the queue. Its body line then turns up only inside the
// administrator's warning, next to the action text.
TEST_F(ContentControlRuns, AForwardedMessageReachesTheAdministratorOnlyInsideTheWarning) {
    const std::string m = run_over("noon,0,0,1\r\n");
    EXPECT_FALSE(file_exists(m + ".MS_") || file_exists(m + ".MSG")) << report();
    std::string admin_mail;
    EXPECT_EQ(warnings(&admin_mail).size(), 3u);
    EXPECT_NE(admin_mail.find("Forwarded to Postmaster"), std::string::npos) << admin_mail;
    EXPECT_NE(admin_mail.find("see you at noon."), std::string::npos) << "the message enclosed";
}

// The fixture sets no QuarantineDirectory, so the message is delivered as .MSG and the report
// names the claimed .MS_ file.
TEST_F(ContentControlRuns, AQuarantineWithoutDirectoryDeliversTheMessageAndSaysSo) {
    const std::string m = run_over("noon,1,0,0\r\n");
    EXPECT_TRUE(file_exists(m + ".MSG")) << report();
    EXPECT_NE(report().find("No usable QuarantineDirectory: " + m +
                            ".MS_ cannot be quarantined and is delivered."),
              std::string::npos)
        << report();
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// A mail whose only content is an attachment is never acted on, whatever its subject says: its
// text part, where there is one, holds nothing but blanks and line ends.
TEST_F(ContentControlRuns, AttachmentOnlyMailIsDeliveredUntouchedWhateverItsSubject) {
    // Each message has the subject "Lunch", which the list would delete, and still has to be
    // delivered unchanged with no warning.
    const std::string head =
        "From: ann@outside.example\r\nSubject: Lunch\r\nMIME-Version: 1.0\r\n";
    const std::string attachment =
        "Content-Type: application/octet-stream; name=\"menu.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"menu.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJeLjz9MK\r\n";
    const struct {
        const char* what;
        std::string message;
    } cases[] = {
        {"a single body that is the attachment", head + attachment},
        {"a multipart with an empty text part",
         head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                "Content-Type: text/plain\r\n\r\n \r\n\t\r\n--b1\r\n" +
             attachment + "--b1--\r\n"},
        {"a multipart of the attachment alone",
         head + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n" + attachment +
             "--b1--\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every run_over reuses the name QL1, so files left by the previous case are removed
        // first.
        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        const std::string m = run_over("lunch,0,1,0\r\n", c.message);
        EXPECT_TRUE(file_exists(m + ".MSG")) << report();
        // The delivered file may carry lines in front of the message, so only its end is compared.
        EXPECT_TRUE(read_raw(m + ".MSG").ends_with(c.message)) << "delivered as it came";
        EXPECT_TRUE(warnings().empty()) << report();
    }
}

}  // namespace
}  // namespace engine
