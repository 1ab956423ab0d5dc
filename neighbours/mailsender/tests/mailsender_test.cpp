// Garnofel.exe started as a process from a temporary program directory, as the engine and the
// debug collector start it; the tests read back what it delivered.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "neighbours/avscanner/tests/child.h"
#include "neighbours/mailsender/tests/mail_reader.h"
#include "platform/ownmail.h"

namespace fs = std::filesystem;
using testing_child::run;
using testing_child::slurp;
using testing_mail::field;
using testing_mail::Message;

namespace {

// The staged executable from the build's VARNHOLT_STAGE_DIR; every test runs a copy of it.
const fs::path kSender = fs::path(VARNHOLT_STAGE_DIR) / "Garnofel.exe";

// Binary mode keeps CR LF pairs exactly as given, and an existing file is replaced.
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Each test gets its own tree in the temporary directory, named by process id and test name. The
// prog directory holds the copied executable and a Garnofel.ini that sends delivery to ../queue.
// queue_, work_ and log_ are the delivery directory, the body-file directory and the log path
// given as argument.
class Garnofel : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("mailsender_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Removes what an aborted earlier run left behind, so delivered() sees only this test's
        // files.
        fs::remove_all(root_);
        prog_ = root_ / "prog";
        queue_ = root_ / "queue";
        work_ = root_ / "TEMP";
        log_ = root_ / "REPORT.LOG";
        for (const fs::path& d : {prog_, queue_, work_}) fs::create_directories(d);
        fs::copy_file(kSender, prog_ / "Garnofel.exe");
        // The relative value is expected to end up in queue_, which holds only if it is resolved
        // against prog_.
        write(prog_ / "Garnofel.ini", "[Delivery]\r\nDirectory=../queue\r\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    testing_child::Outcome send(const std::vector<std::string>& args) {
        // The program's own path comes first, followed by the arguments the test passes.
        std::vector<std::string> argv = {(prog_ / "Garnofel.exe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, prog_.string());
    }

    // The five-argument form with a body file of the work dir.
    testing_child::Outcome send_body(const std::string& body, const std::string& name = "123.ATT",
                                     const std::string& to = "user@example.org",
                                     const std::string& subject = "Virus found") {
        // The body file's name is part of the input, because a .HTM name changes the content type.
        // The arguments are sender, recipient list, subject, body file and log file.
        write(work_ / name, body);
        return send({"postmaster@example.org", to, subject, (work_ / name).string(), log_.string()});
    }

    std::vector<fs::path> delivered(const fs::path& dir) const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
        // Sorted by name, so QL1.MSG comes before QL2.MSG. The tests deliver at most two files.
        std::sort(files.begin(), files.end());
        return files;
    }

    // The one mail in the queue, without its envelope line, which must name `recipient`.
    Message only_mail(const std::string& recipient = "user@example.org") {
        auto files = delivered(queue_);
        EXPECT_EQ(files.size(), 1u);
        // EXPECT lets the test go on. An empty queue yields an empty Message, whose field lookups
        // then fail in the caller.
        if (files.empty()) return {};
        EXPECT_EQ(files[0].filename(), "QL1.MSG");
        return without_envelope(slurp(files[0]), recipient);
    }

    static Message without_envelope(const std::string& text, const std::string& recipient) {
        // Each queue file starts with one envelope line naming a single recipient, followed by the
        // mail itself.
        const std::string envelope = "X-QLRcpt-To: " + recipient + "\r\n";
        EXPECT_EQ(text.substr(0, envelope.size()), envelope);
        // min keeps substr in range when the file is shorter than the expected envelope line.
        return testing_mail::parse(std::string_view(text).substr(std::min(envelope.size(), text.size())));
    }

    // Reads the key the sender created next to its executable. A wrong size fails the check, but
    // as many bytes as fit are still copied.
    platform::ownmail::Key key() const {
        platform::ownmail::Key k;
        std::string bytes = slurp(prog_ / "ownmail.key");
        EXPECT_EQ(bytes.size(), platform::ownmail::kKeyBytes);
        std::copy_n(bytes.begin(), std::min(bytes.size(), k.bytes().size()), k.bytes().begin());
        return k;
    }

    fs::path root_, prog_, queue_, work_, log_;
};

TEST_F(Garnofel, PlainMailCarriesMarkerProofAndBodyAndIsLogged) {
    // The existing line lets the test check that the log is appended to, not replaced.
    write(log_, "earlier\r\n");
    auto o = send_body("Dear user,\r\n\r\n  the attachment was removed.\r\n");
    ASSERT_EQ(o.code, 0) << o.err;
    Message m = only_mail();
    ASSERT_TRUE(m.ended_header);
    EXPECT_EQ(field(m, "From"), "postmaster@example.org");
    EXPECT_EQ(field(m, "To"), "user@example.org");
    EXPECT_EQ(field(m, "Subject"), "Virus found");
    EXPECT_EQ(field(m, "MIME-Version"), "1.0");
    EXPECT_EQ(field(m, "Content-Type"), "text/plain; charset=\"windows-1252\"");
    EXPECT_EQ(field(m, "Content-Transfer-Encoding"), "7bit");
    EXPECT_EQ(m.body, "Dear user,\r\n\r\n  the attachment was removed.\r\n");

    int markers = 0;
    // Counts exact "X-Originator: Varnholt" fields; the mail must carry exactly one.
    for (const auto& [name, value] : m.fields) markers += (name + ": " + value) == "X-Originator: Varnholt";
    EXPECT_EQ(markers, 1);
    auto id = field(m, "Message-ID"), date = field(m, "Date"), proof = field(m, "X-Varnholt-Proof");
    ASSERT_TRUE(id && date && proof);
    EXPECT_LT(id->size(), 99u) << *id;
    // The proof must verify with the stored key against this mail's Message-ID and Date.
    EXPECT_TRUE(platform::ownmail::verify_proof(key(), *id, *date, *proof)) << *proof;
    struct stat st {};
    ASSERT_EQ(::stat((prog_ / "ownmail.key").c_str(), &st), 0);
    // The key file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string log = slurp(log_);
    EXPECT_EQ(log.substr(0, 9), "earlier\r\n");
    EXPECT_NE(log.find("\"Virus found\""), std::string::npos) << log;
    EXPECT_NE(log.find("QL1.MSG"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    // Exactly two lines: the earlier one plus one new line for this delivery.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// The first two cases are text/html, one by its .HTM name and one by a leading <HTML> tag after
// blanks. A leading <!DOCTYPE html> also gives text/html. A body starting with an address in angle
// brackets stays text/plain, and every body arrives unchanged.
TEST_F(Garnofel, HtmlBodiesByNameOrLeadingTag) {
    struct Case {
        const char* name;
        const char* body;
        const char* type;
    } cases[] = {
        {"1.HTM", "Hello <b>there</b>\r\n", "text/html"},
        {"2.ATT", "  <HTML><body>Hi</body></html>\r\n", "text/html"},
        {"3.ATT", "<!DOCTYPE html>\r\n<html></html>\r\n", "text/html"},
        {"4.ATT", "<user@example.org> wrote:\r\n", "text/plain"},
    };
    for (const Case& c : cases) {
        // The queue is emptied before each case so only_mail again finds exactly one QL1.MSG.
        fs::remove_all(queue_);
        fs::create_directories(queue_);
        auto o = send_body(c.body, c.name);
        ASSERT_EQ(o.code, 0) << c.name << o.err;
        Message m = only_mail();
        EXPECT_EQ(field(m, "Content-Type"), std::string(c.type) + "; charset=\"windows-1252\"")
            << c.name;
        EXPECT_EQ(m.body, c.body) << c.name;
    }
}

// The body holds a "--VarnholtBoundary0" line followed by a message/rfc822 part header. The mail
// then becomes multipart/mixed. The text before that line is a text/plain part, and the enclosed
// message follows byte for byte.
TEST_F(Garnofel, EnclosedMessageArrivesAsMessagePart) {
    const std::string enclosed =
        "From: outside@example.net\r\nSubject: original\r\n\r\nOriginal text.\r\n";
    const std::string body = "The message below was forwarded.\r\n"
                             "--VarnholtBoundary0\r\n"
                             "Content-type: message/rfc822;\r\n"
                             "Content-Transfer-Encoding: 7bit\r\n"
                             "\r\n" + enclosed;
    ASSERT_EQ(send_body(body).code, 0);
    Message m = only_mail();
    EXPECT_EQ(field(m, "Content-Type"), "multipart/mixed; boundary=\"VarnholtBoundary0\"");
    bool closed = false;
    auto parts = testing_mail::parts(m.body, "VarnholtBoundary0", &closed);
    EXPECT_TRUE(closed);
    ASSERT_EQ(parts.size(), 2u);
    Message text = testing_mail::parse(parts[0]);
    EXPECT_EQ(field(text, "Content-Type"), "text/plain; charset=\"windows-1252\"");
    EXPECT_EQ(text.body, "The message below was forwarded.\r\n");
    Message part = testing_mail::parse(parts[1]);
    // The part header is copied as written, with its lower-case "type" and the trailing semicolon.
    EXPECT_EQ(field(part, "Content-type"), "message/rfc822;");
    EXPECT_EQ(part.body, enclosed);
}

// The enclosed message holds both the closing and an opening line of the default boundary. The
// sender must choose a boundary beginning "VarnholtBoundary0_" instead. The reader should still
// find exactly two parts, with the crafted text intact inside the second.
TEST_F(Garnofel, EnclosedMessageHoldingOurBoundaryGetsAnotherOne) {
    const std::string enclosed = "Subject: crafted\r\n\r\nText\r\n--VarnholtBoundary0--\r\n"
                                 "--VarnholtBoundary0\r\nContent-Type: text/plain\r\n\r\nfake part\r\n";
    const std::string body = "Forwarded.\r\n--VarnholtBoundary0\r\nContent-type: message/rfc822;\r\n"
                             "Content-Transfer-Encoding: 7bit\r\n\r\n" + enclosed;
    ASSERT_EQ(send_body(body).code, 0);
    Message m = only_mail();
    const std::string boundary = testing_mail::boundary_of(*field(m, "Content-Type"));
    EXPECT_NE(boundary, "VarnholtBoundary0");
    EXPECT_EQ(boundary.rfind("VarnholtBoundary0_", 0), 0u) << boundary;
    auto parts = testing_mail::parts(m.body, boundary);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(testing_mail::parse(parts[1]).body, enclosed);
}

// In the collector form the body argument is empty and a sixth argument names a file to attach. A
// list of two recipients gives one queue file for each, QL1 and QL2. Both files hold the same
// mail, with the same Message-ID and a To field listing both recipients.
TEST_F(Garnofel, CollectorFormAttachesTheFileAsBase64) {
    std::string bytes;
    // Since 7 is odd, i = 0..255 already yields all 256 byte values, and the 1000 bytes repeat
    // them.
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
    write(root_ / "debugvh.zip", bytes);
    auto o = send({"postmaster@example.org", "admin@example.org, support@example.com",
                   "Varnholt Debug files from example.org", "", log_.string(),
                   (root_ / "debugvh.zip").string()});
    ASSERT_EQ(o.code, 0) << o.err;

    auto files = delivered(queue_);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "QL1.MSG");
    EXPECT_EQ(files[1].filename(), "QL2.MSG");
    Message first = without_envelope(slurp(files[0]), "admin@example.org");
    Message second = without_envelope(slurp(files[1]), "support@example.com");
    EXPECT_EQ(field(first, "To"), "admin@example.org, support@example.com");
    EXPECT_EQ(field(first, "Message-ID"), field(second, "Message-ID"));

    const std::string boundary = testing_mail::boundary_of(*field(first, "Content-Type"));
    bool closed = false;
    auto parts = testing_mail::parts(first.body, boundary, &closed);
    EXPECT_TRUE(closed);
    ASSERT_EQ(parts.size(), 1u);
    Message part = testing_mail::parse(parts[0]);
    EXPECT_EQ(field(part, "Content-Type"), "application/zip; name=\"debugvh.zip\"");
    EXPECT_EQ(field(part, "Content-Disposition"), "attachment; filename=\"debugvh.zip\"");
    EXPECT_EQ(field(part, "Content-Transfer-Encoding"), "base64");
    EXPECT_EQ(testing_mail::decode_base64(part.body), bytes);
    // Every base64 line of the attachment must be at most 76 characters long.
    for (std::size_t pos = 0, end; (end = part.body.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        EXPECT_LE(end - pos, 76u);
}

// The 8-bit body must go out as quoted-printable. The 1200-character line must be split by soft
// breaks into lines of at most 76 characters, and the trailing blank must survive decoding. The
// 8-bit subject becomes one encoded word with its blank written as '_'.
TEST_F(Garnofel, EightBitTextGoesQuotedPrintableAndSubjectEncoded) {
    const std::string body = "Gr\xFC\xDF" "e,\r\n" + std::string(1200, 'x') + "\r\ntrailing blank \r\n";
    auto o = send_body(body, "5.ATT", "user@example.org", "Pr\xFC" "fung fehlgeschlagen");
    ASSERT_EQ(o.code, 0) << o.err;
    Message m = only_mail();
    EXPECT_EQ(field(m, "Content-Transfer-Encoding"), "quoted-printable");
    EXPECT_EQ(testing_mail::decode_qp(m.body), body);
    for (std::size_t pos = 0, end; (end = m.body.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        EXPECT_LE(end - pos, 76u);
    EXPECT_EQ(field(m, "Subject"), "=?windows-1252?Q?Pr=FCfung_fehlgeschlagen?=");
}

// Argument errors exit with 1 and body or attachment file errors with 2. Each refusal prints a
// line prefixed by the program name and delivers nothing. "good one and bad one" shows that one
// bad address refuses the whole list.
TEST_F(Garnofel, RefusedArgumentsDeliverNothing) {
    write(work_ / "1.ATT", "body\r\n");
    const std::string b = (work_ / "1.ATT").string(), l = log_.string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"TAB in a recipient", {"postmaster@x.org", "a@x.org\tb@y.org", "s", b, l}, 1},
        {"line end in the sender", {"postmaster@x.org\r\nBcc: e@v.il", "a@x.org", "s", b, l}, 1},
        {"quote in a recipient", {"postmaster@x.org", "\"a,b\"@x.org", "s", b, l}, 1},
        {"quoted name form", {"postmaster@x.org", "Eve <e@v.il>", "s", b, l}, 1},
        {"comma in the sender", {"a@x.org,e@v.il", "a@x.org", "s", b, l}, 1},
        {"two '@'", {"postmaster@x.org", "a@b@x.org", "s", b, l}, 1},
        {"empty recipient list", {"postmaster@x.org", " , ", "s", b, l}, 1},
        {"four arguments", {"postmaster@x.org", "a@x.org", "s", b}, 1},
        {"good one and bad one", {"postmaster@x.org", "a@x.org,b;c@x.org", "s", b, l}, 1},
        {"missing body file", {"postmaster@x.org", "a@x.org", "s", (work_ / "no.ATT").string(), l}, 2},
        {"body is a directory", {"postmaster@x.org", "a@x.org", "s", work_.string(), l}, 2},
        {"missing attachment", {"postmaster@x.org", "a@x.org", "s", "", l, (root_ / "no.zip").string()}, 2},
    };
    for (const Case& c : cases) {
        auto o = send(c.args);
        EXPECT_EQ(o.code, c.code) << c.what << "\n" << o.err;
        EXPECT_NE(o.err.find("Garnofel.exe: "), std::string::npos) << c.what;
        EXPECT_TRUE(delivered(queue_).empty()) << c.what;
    }
    // After all cases, the log must name the body-file failure.
    EXPECT_NE(slurp(log_).find("mail not sent: body file"), std::string::npos) << slurp(log_);
}

// The delivery directory is looked up in order. Garnofel.ini comes first, then the AppPath of
// VARNHOLT.INI leading to LocalQ in QUILLET.INI, then mailout in the program directory. A
// configured directory that does not exist gives exit code 3 and is not created.
TEST_F(Garnofel, DeliveryDirectoryFromSettings) {
    fs::path host = root_ / "host";
    fs::create_directories(host / "LocalQ");
    write(prog_ / "VARNHOLT.INI", "[General]\r\nAppPath=" + host.string() + "\r\n");
    write(host / "QUILLET.INI", "[Directories]\r\nLocalQ=" + (host / "LocalQ").string() + "/\r\n");
    // Because the host's queue already holds QL7.MSG, the next file must be QL8.MSG.
    write(host / "LocalQ" / "QL7.MSG", "queued by the host\r\n");

    fs::remove(prog_ / "Garnofel.ini");
    ASSERT_EQ(send_body("to the host\r\n").code, 0);
    EXPECT_TRUE(fs::exists(host / "LocalQ" / "QL8.MSG")) << "next number after the host's";

    fs::remove(prog_ / "VARNHOLT.INI");
    ASSERT_EQ(send_body("nothing set\r\n").code, 0);
    EXPECT_TRUE(fs::exists(prog_ / "mailout" / "QL1.MSG"));

    write(prog_ / "Garnofel.ini", "[Delivery]\r\nDirectory=" + (root_ / "absent").string() + "\r\n");
    auto o = send_body("nowhere\r\n");
    EXPECT_EQ(o.code, 3);
    EXPECT_NE(o.err.find("absent"), std::string::npos) << o.err;
    // The missing directory must not have been created by the failed delivery.
    EXPECT_FALSE(fs::exists(root_ / "absent"));
}

}  // namespace
