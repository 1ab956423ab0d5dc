// The scripted fake antivirus engine, copied into a temporary AVPLITE with a fake.ini: exit
// codes, report lines, what it does to marked files, and the argument log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "neighbours/avscanner/tests/child.h"
#include "neighbours/avscanner/tests/report_reader.h"

namespace fs = std::filesystem;
using testing_child::run;
using testing_child::slurp;

namespace {

// Built beside the program directory, in build/<preset>/testing/.
const fs::path kFake =
    fs::path(VARNHOLT_STAGE_DIR).parent_path() / "testing" / "AVPDOS32-fake" / "AVPDOS32.EXE";

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

class AvFake : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("avscanner_fake_test_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        avp_ = root_ / "AVPLITE";
        work_ = root_ / "TEMP";
        report_ = root_ / "REPORT.LOG";
        fs::create_directories(avp_);
        fs::create_directories(work_);
        fs::copy_file(kFake, avp_ / "AVPDOS32.EXE");
    }
    void TearDown() override { fs::remove_all(root_); }

    testing_child::Outcome scan(const std::vector<std::string>& switches) {
        std::vector<std::string> argv = {(avp_ / "AVPDOS32.EXE").string()};
        argv.insert(argv.end(), switches.begin(), switches.end());
        argv.push_back("/WA=" + report_.string());
        argv.push_back(work_.string());
        return run(argv, avp_.string());
    }

    fs::path root_;
    fs::path avp_, work_, report_;
};

TEST_F(AvFake, ScriptDecidesCodeReportAndWhatHappensToMarkedFiles) {
    struct Case {
        const char* what;
        std::string ini;       // fake.ini ("" for none)
        bool marked;           // 2.ATT holds the marker
        int code;
        const char* status;    // the engine's judgement of 2.ATT's line
        const char* virus;
        const char* content;   // 2.ATT afterwards; nullptr: deleted
    } cases[] = {
        {"no script: clean", "", false, 0, "", "", "plain"},
        {"no script, marked file", "", true, 0, "Deleted", "\"W32.Test\"", "FAKE-VIRUS:W32.Test"},
        {"fixed code", "[Fake]\r\nCode=254\r\n", false, 254, "", "", "plain"},
        {"code when marked", "[Fake]\r\nCode=0\r\nInfectedCode=8\r\n", true, 8, "Deleted",
         "\"W32.Test\"", "FAKE-VIRUS:W32.Test"},
        {"unknown code, clean", "[Fake]\r\nCode=7\r\nInfectedCode=4\r\n", false, 7, "", "", "plain"},
        {"deleted", "[Fake]\r\nInfectedCode=6\r\nAction=delete\r\nStatus=deleted: infected {virus}\r\n",
         true, 6, "Deleted", "\"W32.Test\"", nullptr},
        {"emptied", "[Fake]\r\nInfectedCode=0\r\nAction=empty\r\n", true, 0, "Deleted",
         "\"W32.Test\"", ""},
        {"cleaned", "[Fake]\r\nInfectedCode=5\r\nAction=rewrite\r\nStatus=disinfected: {virus}\r\n",
         true, 5, "Disinfected", "\"W32.Test\"", "cleaned by the fake antivirus engine\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(avp_ / "fake.ini");
        if (!c.ini.empty()) write(avp_ / "fake.ini", c.ini);
        fs::remove(report_);
        fs::remove_all(work_);
        fs::create_directories(work_);
        write(work_ / "1.ATT", "other");
        const std::string before = c.marked ? "FAKE-VIRUS:W32.Test" : "plain";
        write(work_ / "2.ATT", before);

        auto o = scan({"/-", "/M", "/P", "/B", "/Y", "/R", "/*"});
        EXPECT_EQ(o.code, c.code) << o.err;
        const std::string report = slurp(report_);
        EXPECT_TRUE(testing_report::has_crlf_line_ends(report)) << report;
        auto got = testing_report::read_av_result(report, 0, (work_ / "2.ATT").string());
        EXPECT_EQ(got.status, c.status) << report;
        EXPECT_EQ(got.virus, c.virus) << report;
        if (c.content) {
            EXPECT_EQ(slurp(work_ / "2.ATT"), c.content);
        } else {
            EXPECT_FALSE(fs::exists(work_ / "2.ATT"));
        }
        EXPECT_EQ(slurp(work_ / "1.ATT"), "other") << "an unmarked file was touched";
    }
}

TEST_F(AvFake, ScriptedReportLinesWithPlaceholders) {
    write(avp_ / "fake.ini",
          "[Report]\r\n"
          "Line1={target}/2.ATT{tab}infected: BeforeTheMark\r\n"
          "Line2={fe} scripted report\r\n"
          "Line3=\r\n"
          "Line4={findings}\r\n"
          "Line5={target}/3.ATT{tab}the file is corrupted.\r\n");
    write(work_ / "1.ATT", "FAKE-VIRUS:Found.One");
    write(work_ / "2.ATT", "plain");
    write(work_ / "3.ATT", "plain");
    auto o = scan({"/-"});
    EXPECT_EQ(o.code, 0) << o.err;
    const std::string report = slurp(report_);
    const std::string w = work_.string();
    EXPECT_EQ(report, w + "/2.ATT\tinfected: BeforeTheMark\r\n\xFE scripted report\r\n\r\n" + w +
                          "/1.ATT\tinfected: Found.One\r\n" + w +
                          "/3.ATT\tthe file is corrupted.\r\n");

    struct Case {
        const char* file;
        const char* status;
        const char* virus;
    } cases[] = {{"1.ATT", "Deleted", "\"Found.One\""},
                 {"2.ATT", "", ""},  // its line comes before the 0xFE line
                 {"3.ATT", "Deleted", "Corrupted-File"}};
    for (const Case& c : cases) {
        auto got = testing_report::read_av_result(report, 0, w + "/" + c.file);
        EXPECT_EQ(got.status, c.status) << c.file;
        EXPECT_EQ(got.virus, c.virus) << c.file;
    }
}

TEST_F(AvFake, LogsWorkingDirectoryAndArgumentsOfEveryStart) {
    write(avp_ / "fake.ini", "[Fake]\r\nArgLog=calls.txt\r\n");
    scan({"/E", "/M"});
    scan({"/-"});
    const std::string dir = fs::canonical(avp_).string();
    const std::string exe = (avp_ / "AVPDOS32.EXE").string();
    const std::string wa = "/WA=" + report_.string();
    EXPECT_EQ(slurp(avp_ / "calls.txt"),
              dir + "\t" + exe + "\t/E\t/M\t" + wa + "\t" + work_.string() + "\t\n" + dir + "\t" +
                  exe + "\t/-\t" + wa + "\t" + work_.string() + "\t\n");
}

}  // namespace
