// Scanners that behave as real ones do, through the built engine with the scripted fake: one
// that reads its standard input, one that truncates, cures in place or takes the modes of the
// files it is given, one that leaves a file of its own in the work directory. Each row: nothing
// infected delivered, no message lost or altered, the warnings exactly as owed, the line that
// says why.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace engine
