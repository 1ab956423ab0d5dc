// read_av_result over report logs as the antivirus engine leaves them: the lines before the
// message's mark belong to earlier messages, the 0xFE line opens the scan's report, and the part
// file's line is judged by its status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/base/report_log.h"
#include "engine/scan/av_result.h"
#include "test_support.h"

namespace engine {
namespace {

using testing::TempDir;
using testing::write_raw;

const std::string kPart = "/w/TEMP/1234.ATT";
const std::string kFe = "\xFE Report of /w/TEMP\r\n";

std::string line(const std::string& text) { return text + "\r\n"; }

TEST(ReadAvResult, JudgesThePartsLineOfTheScanAfterTheMark) {
    const std::string long_name(150, 'v');
    struct Case {
        const char* what;
        std::string earlier;  // before the mark
        std::string report;   // from the mark on
        bool no_mark;         // mark -1: no foreground scan ran
        std::string virus;
        std::string status;
    } cases[] = {
        {"infected", "", kFe + line(kPart + "\tinfected: EICAR-Test"), false, "\"EICAR-Test\"",
         "Deleted"},
        {"deleted by the scanner", "", kFe + line(kPart + "\tdeleted: infected Worm.A"), false,
         "\"Worm.A\"", "Deleted"},
        {"disinfected", "", kFe + line(kPart + "\tdisinfected: Macro.X"), false, "\"Macro.X\"",
         "Disinfected"},
        {"status in capitals", "", kFe + line(kPart + "\tDISINFECTED: Macro.X"), false,
         "\"Macro.X\"", "Disinfected"},
        {"mark -1 reads nothing", "", kFe + line(kPart + "\tinfected: EICAR-Test"), true, "", ""},
        {"path compared without case", "", kFe + line("/W/temp/1234.att\tinfected: EICAR-Test"),
         false, "\"EICAR-Test\"", "Deleted"},
        {"line before the 0xFE line not taken", "",
         line(kPart + "\tinfected: Early") + kFe + line("/w/TEMP/99.ATT\tinfected: Other"), false,
         "", ""},
        {"line before the mark not taken", kFe + line(kPart + "\tinfected: Old"),
         kFe + line("/w/TEMP/99.ATT\tinfected: Other"), false, "", ""},
        {"the scan after the mark counts", kFe + line(kPart + "\tinfected: Old"),
         kFe + line(kPart + "\tinfected: New"), false, "\"New\"", "Deleted"},
        {"a later line of the part replaces an earlier, empty lines between",
         "",
         kFe + line(kPart + "\tinfected: First") + "\r\n" + line(kPart + "\tdisinfected: Second"),
         false, "\"Second\"", "Disinfected"},
        {"another line ends the reading", "",
         kFe + line(kPart + "\tinfected: First") + line("/w/TEMP/99.ATT\tok") +
             line(kPart + "\tinfected: Second"),
         false, "\"First\"", "Deleted"},
        {"a clean status gives nothing", "", kFe + line(kPart + "\tok"), false, "", ""},
        {"corrupted", "", kFe + line(kPart + "\tarchive is CORRUPTED."), false, "Corrupted-File",
         "Deleted"},
        {"no tab: only the corrupted rule", "", kFe + line(kPart + " archive corrupted."), false,
         "Corrupted-File", "Deleted"},
        {"no tab, infected", "", kFe + line(kPart + " infected: EICAR-Test"), false, "", ""},
        {"no blank: no virus name", "", kFe + line(kPart + "\tinfected"), false, "", "Deleted"},
        {"a long virus name is cut inside its quotes", "",
         kFe + line(kPart + "\tinfected: " + long_name), false,
         "\"" + std::string(97, 'v') + "\"", "Deleted"},
    };
    TempDir dir;
    const std::string report = dir / "REPORT.LOG";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_raw(report, c.earlier + c.report);
        const std::int64_t mark = c.no_mark ? -1 : static_cast<std::int64_t>(c.earlier.size());
        const AvResult r = read_av_result(report, mark, kPart);
        EXPECT_EQ(r.virus, c.virus);
        EXPECT_EQ(r.status, c.status);
        EXPECT_LE(r.virus.size(), kAvTextLength);
    }
}

// One reading of the report judges every part of the message by its own lines, also after the
// log has moved on.
TEST(AvReport, OneReadingJudgesEachPart) {
    const std::string other = "/w/TEMP/99.ATT";
    const std::string third = "/w/TEMP/1234.ATT.HDR";
    TempDir dir;
    const std::string report = dir / "REPORT.LOG";
    const std::string earlier = kFe + line(other + "\tinfected: Old");
    write_raw(report, earlier + kFe + line(kPart + "\tok") + line(other + "\tinfected: New") +
                          line(kPart + "\tdisinfected: Late"));
    const AvReport read = AvReport::read(report, static_cast<std::int64_t>(earlier.size()));
    write_raw(report, "");
    struct Case {
        std::string part;
        std::string virus;
        std::string status;
    } cases[] = {
        {kPart, "", ""},  // its first line is clean, and another part's line ends the reading
        {other, "\"New\"", "Deleted"},
        {third, "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        const AvResult r = read.result_for(c.part);
        EXPECT_EQ(r.virus, c.virus);
        EXPECT_EQ(r.status, c.status);
    }
    EXPECT_EQ(AvReport::read(report, -1).result_for(other).status, "");
}

// Read through the descriptor the engine's own lines go out by, the report is what a reading of
// the path gives: while that descriptor is the log, after another program appended to it, and
// after the log was replaced by another file or removed.
TEST(AvReport, ReadThroughTheRunsLogAsThePathReadsIt) {
    const std::string infected = kFe + line(kPart + "\tinfected: EICAR-Test");
    const std::string replaced = kFe + line(kPart + "\tdisinfected: Macro.X");
    struct Case {
        const char* what;
        std::function<void(const std::string& report)> between;  // after the engine's line
        std::string virus;
    } cases[] = {
        {"appended by the scanner after the engine's line",
         [&](const std::string& report) {
             std::ofstream(report, std::ios::binary | std::ios::app) << infected;
         },
         "\"EICAR-Test\""},
        {"replaced by a file of its own report",
         [&](const std::string& report) {
             write_raw(report + ".new", std::string(40, 'x') + "\r\n" + replaced);
             std::filesystem::rename(report + ".new", report);
         },
         "\"Macro.X\""},
        {"removed", [](const std::string& report) { std::filesystem::remove(report); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunContext run;
        run.report.path = dir / "REPORT.LOG";
        write_raw(run.report.path, "earlier\r\n");
        const std::int64_t mark = 9;
        log_message(run, "Scanning attachments now...\n");
        ASSERT_TRUE(run.report.held) << "the engine's line keeps the log open";
        c.between(run.report.path);
        const AvResult through_log = AvReport::read(run.report, mark).result_for(kPart);
        const AvResult by_path = AvReport::read(run.report.path, mark).result_for(kPart);
        EXPECT_EQ(through_log.virus, c.virus);
        EXPECT_EQ(through_log.virus, by_path.virus);
        EXPECT_EQ(through_log.status, by_path.status);
    }
}

TEST(ReadAvResult, UnreadableReportGivesNothing) {
    TempDir dir;
    const AvResult r = read_av_result(dir / "REPORT.LOG", 0, kPart);
    EXPECT_EQ(r.virus, "");
    EXPECT_EQ(r.status, "");
}

}  // namespace
}  // namespace engine
