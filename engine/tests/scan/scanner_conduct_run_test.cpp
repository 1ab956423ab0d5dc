// Scanners that behave as real ones do, through the built engine with the scripted fake: one
// that reads its standard input, one that truncates, cures in place or takes the modes of the
// files it is given, one that leaves a file of its own in the work directory. Each row: nothing
// infected delivered, no message lost or altered, the warnings exactly as owed, the line that
// says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>

#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::count_of;
using testing::file_exists;
using testing::multipart_message;
using testing::read_raw;

const std::string kText = "The files are attached.";
const Attachment kNotes{"notes.txt", "meeting notes"};
const Attachment kBad{"bad.bin", "payload FAKE-VIRUS:Test.Virus payload"};
constexpr std::string_view kMarker = "FAKE-VIRUS:";
const std::string kWarned = "from Section VirusWarningToAdmin!";

std::uint32_t mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class ScannerConduct : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        set("VirusWarningToAdmin", "Enabled", "1");
        set("VirusWarningToAdmin", "Filename", "missing.tpl");
    }
};

// The antivirus engine gets the null device as its standard input, whatever the engine's own
// is (here a pipe held open that never speaks): a scanner that reads it goes on at once.
TEST_F(ScannerConduct, AScannerThatReadsItsStandardInputDoesNotStall) {
    install_fake("[Fake]\r\nReadInput=1\r\n");
    // A stall ends at the time limit (10 of the test's 10-second minutes) and keeps the message
    // claimed: the row fails instead of hanging.
    set("General", "ScanTimeoutMinutes", "1");
    const std::string m = queue(multipart_message({kNotes}));
    claim();
    const std::string bytes = read_raw(m + ".MS_");
    testing::EngineProcess engine(program, {}, std::nullopt, {{"VARNHOLT_TEST_MINUTE_MS", "10000"}});
    ASSERT_TRUE(engine.started());
    const testing::Finished r = engine.wait();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string section = section_of(m);
    ASSERT_TRUE(file_exists(m + ".MSG")) << section;
    EXPECT_EQ(read_raw(m + ".MSG"), bytes) << "given back as it came";
    EXPECT_NE(section.find("Return Code from AV is 0"), std::string::npos) << section;
    EXPECT_EQ(section.find("did not end within"), std::string::npos) << section;
}

// The scanner is given a copy of the claimed message, never the claimed file itself: whatever
// it does to the files it is given, the claimed message keeps its bytes and its mode, and it is
// never delivered changed, on this pass or the next.
TEST_F(ScannerConduct, AScannerActsOnItsOwnCopyOfTheMessageAlone) {
    enum class End { Delivered, LeftClaimed };
    const std::string infected_text = "The text FAKE-VIRUS:Test.Virus itself.";
    struct Case {
        const char* what;
        std::string fake_ini;
        std::string text;  // of the message's text part
        End end;
        std::string why;  // in the message's section, on each pass
    } cases[] = {
        {"truncates every file it is given", "Action=truncate\r\nFiles=all", kText,
         End::LeftClaimed, " was emptied after the start"},
        // The text part holds the marker as it stands in the message, so the copy of the
        // message is cured too.
        {"cures in place and answers 5", "InfectedCode=5\r\nAction=cure", infected_text,
         End::LeftClaimed, ".MV3, which no part of the message is written from"},
        {"takes every mode", "Action=chmod\r\nFiles=all", kText, End::Delivered,
         "Return Code from AV is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        install_fake("[Fake]\r\n" + c.fake_ini + "\r\n");
        const std::string m = queue(multipart_message({kNotes}, "Minutes and files", c.text));
        claim();
        const std::string bytes = read_raw(m + ".MS_");
        const std::uint32_t mode = mode_of(m + ".MS_");
        for (int pass_number = 1; pass_number <= 2; ++pass_number) {
            SCOPED_TRACE("pass " + std::to_string(pass_number));
            fs::remove(program + "/REPORT.LOG");
            pass();
            const std::string section = section_of(m);
            EXPECT_EQ(file_exists(m + ".MSG") + file_exists(m + ".MS_"), 1) << "no message lost";
            const std::string now = file_exists(m + ".MSG") ? m + ".MSG" : m + ".MS_";
            EXPECT_EQ(read_raw(now), bytes) << "the message as it came";
            EXPECT_EQ(mode_of(now), mode) << "its mode as it came";
            EXPECT_NE(section.find(c.why), std::string::npos) << section;
            EXPECT_EQ(count_of(report(), kWarned), 0u) << "nobody warned";
            EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
            if (c.end == End::Delivered) {
                EXPECT_TRUE(file_exists(m + ".MSG")) << section;
                break;
            }
            EXPECT_TRUE(file_exists(m + ".MS_")) << section;
            EXPECT_NE(section.find(m + ".MS_ stays claimed for the next run: "),
                      std::string::npos)
                << section;
        }
    }
}

// A claimed message that changed between two passes (a scanner acting on the queue directory,
// a program writing into it) is never taken as a message of its own: it stays claimed with the
// line that says how it changed, on every pass, and nothing of it is delivered.
TEST_F(ScannerConduct, AClaimedMessageThatChangedSinceItWasTakenIsNeverDelivered) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        std::string why;
    } cases[] = {
        {"emptied", [](const std::string& f) { fs::resize_file(f, 0); },
         "it changed since it was first taken (its size "},
        {"mode taken", [](const std::string& f) { fs::permissions(f, fs::perms::none); },
         "it changed since it was first taken (its mode "},
        {"rewritten in place, its size kept",
         [](const std::string& f) {
             std::string bytes = read_raw(f);
             bytes.replace(bytes.find("notes"), 5, "NOTES");
             testing::write_raw(f, bytes);
             // A second later at least, whatever the file system's clock step.
             fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(2));
         },
         "it changed since it was first taken (it was written since it was first taken)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        // The first pass keeps the message claimed: the scanner's answer says nothing.
        install_fake("[Fake]\r\nCode=7\r\n");
        const std::string m = queue(multipart_message({kNotes}, "Minutes and files",
                                                      "These are the notes."));
        claim();
        pass();
        ASSERT_TRUE(file_exists(m + ".MS_")) << report();
        c.change(m + ".MS_");
        const std::string changed = read_raw(m + ".MS_");
        install_fake("[Fake]\r\n");
        fs::remove(program + "/AVPLITE/args.log");
        for (int pass_number = 2; pass_number <= 3; ++pass_number) {
            SCOPED_TRACE("pass " + std::to_string(pass_number));
            fs::remove(program + "/REPORT.LOG");
            pass();
            const std::string section = section_of(m);
            EXPECT_FALSE(file_exists(m + ".MSG")) << section;
            EXPECT_EQ(read_raw(m + ".MS_"), changed);
            EXPECT_NE(section.find(m + ".MS_ stays claimed for the next run: " + c.why),
                      std::string::npos)
                << section;
            EXPECT_TRUE(fake_starts().empty()) << "a quick look, no scan";
        }
        fs::permissions(m + ".MS_", fs::perms::owner_all);
    }
}

// A scanner that reaches the claimed message itself, through its path in the queue directory,
// while the message is processed: the end state finds the claimed file changed since it was
// taken, and the message stays claimed, on this pass and the next.
TEST_F(ScannerConduct, AClaimedMessageChangedWhileItIsProcessedIsNeverDelivered) {
    for (const char* action : {"truncate", "chmod"}) {
        SCOPED_TRACE(action);
        start_afresh();
        const std::string m = queue(multipart_message({kNotes}));
        claim();
        install_fake("[Fake]\r\nAction=" + std::string(action) + "\r\nAlsoOn=" + m +
                     ".MS_\r\n");
        for (int pass_number = 1; pass_number <= 2; ++pass_number) {
            SCOPED_TRACE("pass " + std::to_string(pass_number));
            fs::remove(program + "/REPORT.LOG");
            pass();
            const std::string section = section_of(m);
            EXPECT_FALSE(file_exists(m + ".MSG")) << section;
            EXPECT_TRUE(file_exists(m + ".MS_")) << section;
            EXPECT_NE(section.find(m + ".MS_ stays claimed for the next run: it changed since it "
                                       "was first taken (its "),
                      std::string::npos)
                << section;
            EXPECT_EQ(count_of(report(), kWarned), 0u);
            EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
        }
        fs::permissions(m + ".MS_", fs::perms::owner_all);
    }
}

// A message whose give-back is refused (a .MSG of its name came meanwhile) stays claimed with
// its claim record: written from outside before the next pass, it is not delivered then.
TEST_F(ScannerConduct, AMessageLeftClaimedByARefusedGiveBackKeepsItsRecord) {
    start_afresh();
    install_fake("[Fake]\r\n");
    const std::string m = queue(multipart_message({kNotes}));
    claim();
    testing::write_raw(m + ".MSG", "another message of that name\r\n");
    pass();
    ASSERT_TRUE(file_exists(m + ".MS_"));
    EXPECT_NE(section_of(m).find("it could not be given back"), std::string::npos);

    fs::remove(m + ".MSG");
    fs::permissions(m + ".MS_", fs::perms::owner_write, fs::perm_options::add);
    {
        std::ofstream out(m + ".MS_", std::ios::binary | std::ios::app);
        out << "appended from outside\r\n";
    }
    fs::remove(program + "/REPORT.LOG");
    pass();
    const std::string section = section_of(m);
    EXPECT_FALSE(file_exists(m + ".MSG")) << section;
    EXPECT_TRUE(file_exists(m + ".MS_")) << section;
    EXPECT_NE(section.find(m + ".MS_ stays claimed for the next run: it changed since it was "
                               "first taken (its size "),
              std::string::npos)
        << section;
}

// A scanner that leaves a file of its own in the work directory (its temporary copy of the
// infected file it found) never has it pinned on a later message: the file goes before the next
// message's first work file, with one line naming it, and the clean messages behind are
// delivered as they came, nobody warned about them.
TEST_F(ScannerConduct, AFileTheScannerLeftIsNeverPinnedOnALaterMessage) {
    install_fake("[Fake]\r\nInfectedCode=4\r\nLeaveFile=AVP TMP.{pid}\r\n");
    const std::string infected = queue(multipart_message({kNotes, kBad}));
    const std::string first = queue(multipart_message({kNotes}, "First clean one"));
    const std::string second = queue(multipart_message({kNotes}, "Second clean one"));
    claim();
    const std::string first_bytes = read_raw(first + ".MS_");
    const std::string second_bytes = read_raw(second + ".MS_");
    pass();
    const std::string log = report();
    ASSERT_TRUE(file_exists(infected + ".MSG")) << section_of(infected);
    EXPECT_EQ(leaf_parts(infected + ".MSG"), (std::vector<std::string>{kText, kNotes.bytes}));
    EXPECT_EQ(read_raw(infected + ".MSG").find(kMarker), std::string::npos);
    EXPECT_EQ(count_of(log, kWarned), 1u) << "the infected message's warning alone\n" << log;
    EXPECT_EQ(log.find("is no attachment"), std::string::npos) << log;
    const std::string removed = "Removed from the work directory what no step of this message "
                                "made: ";
    EXPECT_NE(section_of(first).find(removed), std::string::npos) << section_of(first);
    EXPECT_NE(section_of(first).find("AVP TMP."), std::string::npos) << section_of(first);
    EXPECT_EQ(section_of(second).find(removed), std::string::npos) << "one line, once";
    for (const auto& [m, bytes] : {std::pair{first, first_bytes}, std::pair{second, second_bytes}}) {
        ASSERT_TRUE(file_exists(m + ".MSG")) << section_of(m);
        EXPECT_EQ(read_raw(m + ".MSG"), bytes) << "delivered as it came";
        EXPECT_NE(section_of(m).find("Return Code from AV is 0"), std::string::npos)
            << section_of(m);
    }
    EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
}

// Messages from outside whose test virus hides in each form a reader shows.
const std::string kHead = "From: Carol <carol@elsewhere.example>\r\nTo: joe@example.org\r\n"
                          "Subject: forms\r\nMIME-Version: 1.0\r\n";
std::string multipart_of(const std::vector<std::string>& parts) {
    std::string m = kHead + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
    for (const std::string& part : parts) m += "--b1\r\n" + part;
    return m + "--b1--\r\n";
}
std::string text_part() { return "Content-Type: text/plain\r\n\r\n" + kText + "\r\n"; }
std::string base64_part(const std::string& head, const std::string& bytes) {
    return head + "Content-Transfer-Encoding: base64\r\n\r\n" + testing::base64_lines(bytes);
}

struct Form {
    const char* what;
    std::string eml;
};
std::vector<Form> infected_forms() {
    const std::string virus = testing::eicar();
    const std::string inner = "From: a@elsewhere.example\r\nSubject: inner\r\nMIME-Version: 1.0\r\n";
    return {
        {"a named eicar.com", multipart_message({kNotes, {"eicar.com", virus}})},
        {"an unnamed octet-stream part",
         multipart_of({text_part(), base64_part("Content-Type: application/octet-stream\r\n",
                                                virus)})},
        {"a second text part", multipart_of({text_part(), "Content-Type: text/plain\r\n\r\n" +
                                                              virus + "\r\n"})},
        {"an HTML part", multipart_of({text_part(), base64_part("Content-Type: text/html\r\n",
                                                                virus)})},
        {"a base64 text part",
         multipart_of({text_part(), base64_part("Content-Type: text/plain\r\n", virus)})},
        {"a single-part base64 body",
         kHead + "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                 "\r\n" + testing::base64_lines(virus)},
        {"a message/rfc822 body",
         multipart_of({text_part(),
                       "Content-Type: message/rfc822\r\n\r\n" + inner +
                           "Content-Type: application/octet-stream; name=\"x.com\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" +
                           testing::base64_lines(virus)})},
    };
}

// Background scan mode, the antivirus engine of the build and its test virus.
class BackgroundMode : public ScannerConduct {
protected:
    void SetUp() override {
        ScannerConduct::SetUp();
        set("General", "ScanType", "1");
        set("General", "BackGroundScanningOnlyFor", "*.*");
    }

    // Every infected message of the pass is delivered without its virus or quarantined whole
    // as it came, and its administrator warned once; nothing is left claimed.
    void expect_caught(const std::vector<std::pair<std::string, std::string>>& infected) {
        const std::string log = report();
        for (const auto& [m, bytes] : infected) {
            const std::string section = section_of(m);
            EXPECT_FALSE(file_exists(m + ".MS_")) << section;
            const std::string name = fs::path(m).filename().string() + ".MSG";
            if (file_exists(m + ".MSG")) {
                const std::string delivered = read_raw(m + ".MSG");
                EXPECT_EQ(delivered.find("EICAR-STANDARD"), std::string::npos) << section;
                for (const std::string& part : leaf_parts(m + ".MSG"))
                    EXPECT_EQ(part.find("EICAR-STANDARD"), std::string::npos) << section;
            } else {
                EXPECT_EQ(read_raw(quarantine + "/" + name), bytes) << "whole, as it came\n"
                                                                    << section;
            }
            EXPECT_EQ(count_of(section, kWarned), 1u) << section;
        }
        EXPECT_EQ(count_of(log, kWarned), infected.size()) << log;
        EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
    }
};

// Without an on-access scanner nothing acts on VHTEMP: the look before the first background scan
// finds that out, says so once, and the run scans in the foreground, so that every form of the
// test virus is caught.
TEST_F(BackgroundMode, WithoutAnOnAccessScannerEveryFormIsCaughtInTheForeground) {
    std::vector<std::pair<std::string, std::string>> infected;
    for (const Form& form : infected_forms()) infected.emplace_back(queue(form.eml), "");
    const std::string clean = queue(multipart_message({kNotes}));
    claim();
    for (auto& [m, bytes] : infected) bytes = read_raw(m + ".MS_");
    const std::string clean_bytes = read_raw(clean + ".MS_");
    pass();
    const std::string log = report();
    EXPECT_EQ(count_of(log, "Background scanning has no on-access scanner: nothing acted on the "
                            "standard antivirus test file in "),
              1u)
        << "once a run\n" << log;
    EXPECT_EQ(log.find("Doing background scanning of attachments..."), std::string::npos) << log;
    expect_caught(infected);
    EXPECT_EQ(read_raw(clean + ".MSG"), clean_bytes) << section_of(clean);
    EXPECT_TRUE(fs::is_empty(program + "/VHTEMP"));
}

// An on-access scanner that removes the test file in VHTEMP (a process of the test's own, as
// one outside the system would): the attachments pass through VHTEMP, and the text parts, the
// message itself and a changed message still go to the antivirus engine.
TEST_F(BackgroundMode, WithAnOnAccessScannerTheRestStillGoesToTheAntivirusEngine) {
    const std::string signature = root / "signature";
    testing::write_raw(signature, testing::eicar());
    fs::create_directories(program + "/VHTEMP");
    auto scanner = platform::start_process(
        {"/usr/bin/python3", "-c",
         "import os, sys, time\n"
         "d, sig = sys.argv[1], open(sys.argv[2], 'rb').read()\n"
         "while True:\n"
         "    for n in os.listdir(d):\n"
         "        try:\n"
         "            p = os.path.join(d, n)\n"
         "            with open(p, 'rb') as f:\n"
         "                if sig in f.read(): os.remove(p)\n"
         "        except OSError: pass\n"
         "    time.sleep(0.002)\n",
         program + "/VHTEMP", signature},
        {});
    ASSERT_TRUE(scanner) << scanner.error().text;
    std::vector<std::pair<std::string, std::string>> infected;
    const std::vector<Form> forms = infected_forms();
    // The named attachment, and the forms no background pass takes.
    for (const Form& form : {forms[0], forms[2], forms[6]}) infected.emplace_back(queue(form.eml), "");
    const std::string clean = queue(multipart_message({kNotes}));
    claim();
    for (auto& [m, bytes] : infected) bytes = read_raw(m + ".MS_");
    const std::string clean_bytes = read_raw(clean + ".MS_");
    pass();
    scanner->kill_group();
    const std::string log = report();
    EXPECT_EQ(log.find("has no on-access scanner"), std::string::npos) << log;
    const std::string named = section_of(infected[0].first);
    EXPECT_NE(named.find("Doing background scanning of attachments..."), std::string::npos)
        << named;
    EXPECT_NE(named.find("Analyzing attachment eicar.com"), std::string::npos) << named;
    ASSERT_TRUE(file_exists(infected[0].first + ".MSG")) << named;
    EXPECT_EQ(leaf_parts(infected[0].first + ".MSG"),
              (std::vector<std::string>{kText, kNotes.bytes}));
    EXPECT_NE(named.find("Scanning the rebuilt message "), std::string::npos) << named;
    expect_caught(infected);
    const std::string clean_section = section_of(clean);
    EXPECT_EQ(read_raw(clean + ".MSG"), clean_bytes) << clean_section;
    EXPECT_NE(clean_section.find("Return Code from AV is 0"), std::string::npos)
        << "the message itself scanned\n" << clean_section;
}

}  // namespace
}  // namespace engine
