// Scanners that behave as real ones do, through the built engine with the scripted fake: one
// that reads its standard input, one that truncates, cures in place or takes the modes of the
// files it is given, one that leaves a file of its own in the work directory. Each row: nothing
// infected delivered, no message lost or altered, the warnings exactly as owed, the line that
// says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

}  // namespace
}  // namespace engine
