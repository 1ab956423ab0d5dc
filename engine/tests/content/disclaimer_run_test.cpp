// The built engine started as a process over messages the host stand-in queued and claimed, with
// the scripted fake antivirus engine: the disclaimer lands at the exact bytes where a text or
// HTML part ends in unchanged outgoing mail and leaves every other byte as it came, is appended
// to the text part of a rebuilt infected message, and local mail gets none. Both ways the
// claimed file is replaced (the splice, the rebuild) survive a kill before the rename.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "disclaimer_fixture.h"
#include "pipeline_fixture.h"
#include "platform/files.h"
#include "platform/tests/test_seams.h"

namespace engine {
namespace {

using testing::count_of;
using testing::file_exists;
using testing::read_raw;
using testing::visible;

// Three lines with an '=' and an 8-bit character, as the console writes them.
const std::string kDisclaimer = "Keep this = private.\r\nCaf\xE9 for all.\r\nThird line\r\n";
const std::string kPlainLines =
    "\r\nKeep this = private.\r\nCaf\xE9 for all.\r\nThird line\r\n\r\n";
const std::string kQpLines = "\r\nKeep this =3D private.\r\nCaf=E9 for all.\r\nThird line\r\n\r\n";
const std::string kQpHtml = "\r\n<html>\r\nKeep this =3D private.<br>\r\nCaf=E9 for all.<br>\r\n"
                            "Third line<br>\r\n<br>\r\n</html>\r\n";
const std::string kFirstHtml = "\r\n<html><br>\r\nKeep this = private.<br>\r\n"
                               "Caf\xE9 for all.<br>\r\nThird line<br>\r\n<br>\r\n</html>\r\n";

const std::string kHead = "From: ann@example.org\r\nMessage-ID: <d1@example.org>\r\n";

const std::string kPlain = kHead + "Subject: Lunch\r\n\r\nHello Joe,\r\n\r\nsee you at noon.\r\n";

const std::string kAlternativeQp = kHead +
    "Subject: News\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
    "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Caf=C3=A9 opens at nine.=20\r\nA soft=\r\n break.\r\n"
    "--alt\r\nContent-Type: text/HTML; charset=utf-8\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
    "<p style=3D\"color:red\">Caf=C3=A9 opens=\r\n at nine.</p>\r\n"
    "--alt--\r\n";

const std::string kBase64Text = kHead +
    "Subject: Encoded\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
    "--alt\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "SGVsbG8gSm9lLApzZWUgeW91IGF0IG5vb24uCg==\r\n"
    "--alt\r\nContent-Type: text/html\r\n\r\n<p>Hello Joe,</p>\r\n"
    "--alt--\r\n";

const std::string kSingleAttachment = kHead +
    "Subject: Scan\r\nMIME-Version: 1.0\r\n"
    "Content-Type: application/pdf; name=\"scan.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"scan.pdf\"\r\n\r\n"
    "JVBERi0xLjQgcmVwb3J0JVBERi0xLjQgcmVwb3J0\r\n";

const std::string kFlatMixed = kHead +
    "Subject: Tool\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    "--outer\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
    "Here is the tool.\r\nRun it twice.\r\n"
    "--outer\r\nContent-Type: text/html\r\n\r\n<p>Here is the tool.</p>\r\n"
    "--outer\r\nContent-Type: application/octet-stream; name=\"x.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\n"
    "TVogdG9vbCBzdHViAAECIHdpdGggYSBmZXcgY29udHJvbCBieXRlcw0K\r\n"
    "--outer--\r\n";

class DisclaimerRuns : public testing::DisclaimerDirs {
protected:
    void SetUp() override {
        DisclaimerDirs::SetUp();
        install_fake("[Fake]\r\nCode=0\r\nInfectedCode=4\r\n");
        switch_on(kDisclaimer);
    }
};

// Each insertion goes in front of the first line that begins with `before` (at the end when it
// is empty); nothing else of the message changes.
TEST_F(DisclaimerRuns, UnchangedOutgoingMailGetsItWhereATextOrHtmlPartEnds) {
    struct Insert {
        std::string before;
        std::string bytes;
    };
    struct Case {
        const char* what;
        const std::string& eml;
        std::vector<Insert> inserts;
    } cases[] = {
        {"plain text", kPlain, {{"", kPlainLines}}},
        {"alternative of quoted-printable text and HTML", kAlternativeQp,
         {{"--alt\r\nContent-Type: text/HTML", kQpLines}, {"--alt--", kQpHtml}}},
        {"a base64 text part: only behind the HTML part", kBase64Text, {{"--alt--", kFirstHtml}}},
        {"a single body that is an attachment: none", kSingleAttachment, {}},
        {"flat mixed of text, HTML and a base64 attachment: behind the text only", kFlatMixed,
         {{"--outer\r\nContent-Type: text/html", kPlainLines}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string claimed = queue_and_claim(c.eml, "joe@outside.example");
        std::string expected = read_raw(claimed);
        for (auto it = c.inserts.rbegin(); it != c.inserts.rend(); ++it) {
            const std::size_t line = expected.find("\r\n" + it->before);
            ASSERT_NE(line, std::string::npos) << it->before;
            expected.insert(it->before.empty() ? expected.size() : line + 2, it->bytes);
        }
        EXPECT_EQ(visible(run_engine_over(claimed)), visible(expected)) << report();
    }
}

TEST_F(DisclaimerRuns, LocalMailGetsNone) {
    for (const std::string* eml : {&kPlain, &kAlternativeQp}) {
        const std::string claimed = queue_and_claim(*eml, "joe@example.org");
        const std::string original = read_raw(claimed);
        EXPECT_EQ(visible(run_engine_over(claimed)), visible(original));
    }
}

const std::string kInfected = kHead +
    "Subject: Invoice\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nPlease see the attachment.\r\n"
    "--b1\r\nContent-Type: application/octet-stream; name=\"invoice.exe\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"invoice.exe\"\r\n\r\n"
    "TVogRkFLRS1WSVJVUzpUZXN0Lldvcm0=\r\n"  // "MZ FAKE-VIRUS:Test.Worm"
    "--b1--\r\n";

TEST_F(DisclaimerRuns, AKillBetweenWriteAndRenameLeavesTheClaimedFileWhole) {
    if (!platform::testing::kTestSeams) GTEST_SKIP() << "the kill is a test-build hook";
    constexpr std::int64_t kClaimedTime = 1'000'000'000;
    struct Case {
        const char* what;
        const std::string& eml;
        std::string gone;  // what the replaced message no longer holds
    } cases[] = {
        {"the rebuild of an infected message", kInfected, "TVogRkFLRS1WSVJVUzpUZXN0Lldvcm0="},
        {"the disclaimer spliced into a clean one", kPlain, ""},
    };
    const std::string replacement = local_q + "/ql1.OUT";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(program + "/REPORT.LOG");
        const std::string claimed = queue_and_claim(c.eml, "joe@outside.example");
        ASSERT_TRUE(platform::set_modification_time(claimed, kClaimedTime).ok());
        const std::string original = read_raw(claimed);

        // Killed once the new message is whole, before its rename.
        const auto killed = run({}, "", {{"VARNHOLT_TEST_KILL_BEFORE_REPLACE", "1"}});
        EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.out << killed.err;
        EXPECT_EQ(visible(read_raw(claimed)), visible(original)) << "the claimed file is whole";
        EXPECT_TRUE(file_exists(replacement)) << "the new message was written";

        // The next run sweeps it and replaces the claimed file, keeping its time.
        const auto finished = run();
        EXPECT_EQ(finished.exit_code, 0) << finished.out << finished.err;
        EXPECT_FALSE(file_exists(replacement)) << "no stray file";
        EXPECT_TRUE(reported("Removed " + replacement + ", which an earlier run left unfinished.\r\n"))
            << report();
        const std::string given_back = local_q + "/QL1.MSG";
        struct stat st {};
        ASSERT_EQ(::stat(given_back.c_str(), &st), 0) << report();
        EXPECT_EQ(st.st_mtime, kClaimedTime);
        const std::string bytes = read_raw(given_back);
        EXPECT_NE(bytes.find("Keep this = private."), std::string::npos) << visible(bytes);
        if (!c.gone.empty()) {
            EXPECT_EQ(bytes.find(c.gone), std::string::npos) << visible(bytes);
        }
        for (const auto& e : std::filesystem::directory_iterator(local_q))
            EXPECT_NE(e.path().extension(), ".OUT") << e.path();
        std::filesystem::remove(given_back);
    }
}

// The engine stopped after it changed a claimed message and before the message's end: by a
// directory in the way of its give-back (the splice or the rebuild done), or killed by the
// test-build hook once the rebuilt message is whole (its infected part moved into the quarantine
// directory, the message as it came copied there). The next run finishes the message without
// doing any of it again: one disclaimer, one quarantine file of the part and of the original.
TEST_F(DisclaimerRuns, AMessageRetriedAfterAStopIsChangedOnce) {
    namespace fs = std::filesystem;
    const std::string quarantine = root / "quarantine";
    fs::create_directories(quarantine);
    set("General", "QuarantineDirectory", quarantine);
    const std::string part = "MZ FAKE-VIRUS:Test.Worm";
    enum class Stop { GiveBackRefused, KilledBeforeReplace };
    struct Case {
        const char* what;
        const std::string& eml;
        Stop stop;
        bool keep_original;  // QuarantineEveryFile
        int parts_kept;      // quarantine files of the infected part
    } cases[] = {
        {"the disclaimer spliced, the give-back refused", kPlain, Stop::GiveBackRefused, false, 0},
        {"rebuilt with the disclaimer, the give-back refused", kInfected, Stop::GiveBackRefused,
         true, 1},
        {"the part and the original in the quarantine, killed before the rebuilt message's rename",
         kInfected, Stop::KilledBeforeReplace, true, 1},
    };
    for (const Case& c : cases) {
        if (c.stop == Stop::KilledBeforeReplace && !platform::testing::kTestSeams) continue;
        SCOPED_TRACE(c.what);
        for (const std::string& dir : {local_q, quarantine})
            for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
        fs::remove(program + "/REPORT.LOG");
        set("General", "QuarantineEveryFile", c.keep_original ? "1" : "0");
        const std::string claimed = queue_and_claim(c.eml, "joe@outside.example");
        const std::string given_back = local_q + "/QL1.MSG";

        if (c.stop == Stop::GiveBackRefused) {
            fs::create_directories(given_back);
            const auto first = run();
            EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
            EXPECT_TRUE(reported(claimed + " stays claimed for the next run: it could not be "
                                           "given back.\r\n"))
                << report();
            EXPECT_EQ(count_of(read_raw(claimed), "Keep this = private."), 1u);
            fs::remove(given_back);
        } else {
            const auto killed = run({}, "", {{"VARNHOLT_TEST_KILL_BEFORE_REPLACE", "1"}});
            EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.out << killed.err;
        }
        const std::string bytes = run_engine_over(claimed);
        EXPECT_EQ(count_of(bytes, "Keep this = private."), 1u) << visible(bytes) << report();
        EXPECT_EQ(bytes.find("TVogRkFLRS1WSVJVUzpUZXN0Lldvcm0="), std::string::npos);
        int parts = 0, originals = 0;
        for (const auto& e : fs::directory_iterator(quarantine)) {
            parts += read_raw(e.path().string()) == part;
            originals += e.path().filename().string().starts_with("QL1_ORIGINAL");
        }
        EXPECT_EQ(parts, c.parts_kept) << report();
        EXPECT_EQ(originals, c.keep_original ? 1 : 0) << report();
        EXPECT_EQ(fs::exists(local_q + "/QL1.VHR"), false) << "the record goes with the message";
    }
}

TEST_F(DisclaimerRuns, ARebuiltInfectedMessageGetsItInItsTextPart) {
    const std::string claimed = queue_and_claim(kInfected, "joe@outside.example");
    const std::string rebuilt = run_engine_over(claimed);
    EXPECT_EQ(rebuilt.find("TVogRkFLRS1WSVJVUzpUZXN0Lldvcm0="), std::string::npos)
        << "the infected attachment is gone: " << visible(rebuilt);
    // The rebuild ends the part with a line end of its own in front of the closing line.
    const std::string text_part =
        "\r\n\r\nPlease see the attachment.\r\n" + kDisclaimer + "\r\n--b1--\r\n";
    EXPECT_NE(rebuilt.find(text_part), std::string::npos)
        << visible(rebuilt);
    EXPECT_EQ(rebuilt.find("Keep this"), rebuilt.rfind("Keep this")) << "once only";
}

}  // namespace
}  // namespace engine
