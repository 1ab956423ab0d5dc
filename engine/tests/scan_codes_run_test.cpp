// The antivirus engine's exit codes as the built engine reads them, with the scripted fake in
// AVPLITE: one row per distinct behaviour (re-scan or not, removed, cleaned, rebuilt, warned,
// kept claimed), each checked by the fake's own log of how it was started.
#include <gtest/gtest.h>

#include <filesystem>

#include "pipeline_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::file_exists;
using testing::multipart_message;
using testing::read_raw;
using testing::visible;

const std::vector<std::string> kScanSwitches = {"/-", "/M", "/P", "/B", "/Y", "/R", "/*"};
const std::vector<std::string> kDeleteSwitches = {"/E", "/M", "/P", "/B", "/R", "/*"};
const std::vector<std::string> kRescanSwitches = {"/-", "/M", "/P", "/B", "/Y", "/R"};

const std::string kText = "The files are attached.";
const Attachment kNotes{"notes.txt", "meeting notes"};
const Attachment kBad{"bad.bin", "payload FAKE-VIRUS:Test.Virus payload"};
const std::string kCleaned = "cleaned by the fake antivirus engine\r\n";

class ScanCodes : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        // A virus warning that is tried shows as its missing template; none is ever sent.
        set("VirusWarningToAdmin", "Enabled", "1");
        set("VirusWarningToAdmin", "Filename", "missing.tpl");
    }
    bool warned() { return reported("from Section VirusWarningToAdmin!"); }
};

// The arguments of one start behind its working directory and argument 0.
std::vector<std::string> arguments_of(const std::vector<std::string>& start) {
    return start.size() < 2 ? std::vector<std::string>{}
                            : std::vector<std::string>(start.begin() + 2, start.end());
}

std::vector<std::string> with(std::vector<std::string> switches,
                              const std::vector<std::string>& more) {
    switches.insert(switches.end(), more.begin(), more.end());
    return switches;
}

TEST_F(ScanCodes, EachExitCodeGivesItsOutcome) {
    enum class End { Unchanged, Rebuilt, LeftClaimed };
    struct Case {
        const char* what;
        std::string fake_ini;
        std::vector<Attachment> attachments;
        bool delete_setting;     // [General] Action "1"
        std::size_t starts;      // of the antivirus engine: the whole work dir, then re-scans
        End end;
        std::vector<std::string> parts;  // leaf parts of a rebuilt message
        std::string code_line;   // "Return Code from AV is ..." of the whole-directory scan
        bool warned;
    } cases[] = {
        {"0 is clean", "Code=0\r\nInfectedCode=0", {kNotes, kBad}, false, 1, End::Unchanged, {},
         "0", false},
        {"254 is taken as 0", "InfectedCode=254", {kNotes, kBad}, false, 1, End::Unchanged, {},
         "0", false},
        {"255 is taken as 0", "InfectedCode=255", {kNotes, kBad}, false, 1, End::Unchanged, {},
         "0", false},
        {"2 is neither rebuilt nor warned about", "InfectedCode=2", {kNotes, kBad}, false, 1,
         End::Unchanged, {}, "2", false},
        {"3: each attachment again, the infected one removed", "InfectedCode=3", {kNotes, kBad},
         false, 3, End::Rebuilt, {kText, kNotes.bytes}, "3", true},
        {"4: each attachment again", "InfectedCode=4", {kNotes, kBad}, false, 3, End::Rebuilt,
         {kText, kNotes.bytes}, "4", true},
        {"8: each attachment again", "InfectedCode=8", {kNotes, kBad}, false, 3, End::Rebuilt,
         {kText, kNotes.bytes}, "8", true},
        {"5: cleaned in place, no re-scan", "InfectedCode=5\r\nAction=rewrite", {kNotes, kBad},
         false, 1, End::Rebuilt, {kText, kNotes.bytes, kCleaned}, "5", true},
        {"6: the deleted file is gone, the rest scanned again", "InfectedCode=6\r\nAction=delete",
         {kNotes, kBad}, false, 2, End::Rebuilt, {kText, kNotes.bytes}, "6", true},
        {"7: kept as the result, rebuilt and warned, no re-scan", "InfectedCode=7",
         {kNotes, kBad}, false, 1, End::Rebuilt, {kText, kNotes.bytes, kBad.bytes}, "7", true},
        {"4 with a single attachment: no second start", "InfectedCode=4", {kBad}, false, 1,
         End::Rebuilt, {kText}, "4", true},
        {"delete switches: a file deleted under code 0 is removed", "Code=0\r\nAction=delete",
         {kNotes, kBad}, true, 1, End::Rebuilt, {kText, kNotes.bytes}, "0", true},
        {"delete switches, nothing found", "Code=0", {kNotes}, true, 1, End::Unchanged, {}, "0",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program + "/REPORT.LOG");
        fs::remove(program + "/AVPLITE/args.log");
        set("General", "Action", c.delete_setting ? "1" : "0");
        install_fake("[Fake]\r\n" + c.fake_ini + "\r\n");
        const std::string m = queue(multipart_message(c.attachments));
        claim();
        const std::string bytes = read_raw(m + ".MS_");
        pass();

        const auto starts = fake_starts();
        ASSERT_EQ(starts.size(), c.starts) << report();
        for (const auto& start : starts) {
            EXPECT_EQ(start[0], program + "/AVPLITE") << "the working directory";
            EXPECT_EQ(start[1], program + "/AVPLITE/AVPDOS32.EXE") << "started by its path";
        }
        EXPECT_EQ(arguments_of(starts[0]),
                  with(c.delete_setting ? kDeleteSwitches : kScanSwitches,
                       {"/WA=" + program + "/REPORT.LOG", program + "/TEMP"}));
        for (std::size_t i = 1; i < starts.size(); ++i) {
            const auto args = arguments_of(starts[i]);
            ASSERT_EQ(args.size(), kRescanSwitches.size() + 1);
            EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1), kRescanSwitches);
            EXPECT_TRUE(args.back().starts_with(program + "/TEMP/")) << args.back();
        }
        EXPECT_NE(report().find("\r\nReturn Code from AV is " + c.code_line + "\r\n"),
                  std::string::npos)
            << report();
        EXPECT_EQ(warned(), c.warned);
        switch (c.end) {
        case End::Unchanged: EXPECT_EQ(visible(read_raw(m + ".MSG")), visible(bytes)); break;
        case End::Rebuilt:
            EXPECT_NE(read_raw(m + ".MSG"), bytes);
            EXPECT_EQ(leaf_parts(m + ".MSG"), c.parts);
            break;
        case End::LeftClaimed: EXPECT_EQ(read_raw(m + ".MS_"), bytes); break;
        }
        fs::remove(m + ".MSG");
    }
}

TEST_F(ScanCodes, AnAntivirusEngineThatCannotStartIsNeverAClean) {
    struct Case {
        const char* what;
        bool rescan_fails;  // the whole-directory scan runs, the re-scan cannot start
    } cases[] = {
        {"whole-directory scan", false},
        {"re-scan of an attachment", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program + "/REPORT.LOG");
        // The fake takes its own execute bit away during its first start.
        install_fake("[Fake]\r\nInfectedCode=4\r\n");
        const std::string scanner = program + "/AVPLITE/AVPDOS32.EXE";
        if (c.rescan_fails) {
            fs::rename(scanner, program + "/AVPLITE/real-fake");
            testing::write_raw(scanner, "#!/bin/sh\nchmod a-x \"$0\"\n"
                                        "exec \"$(dirname \"$0\")/real-fake\" \"$@\"\n");
            fs::permissions(scanner, fs::perms::owner_all);
        } else {
            fs::permissions(scanner, fs::perms::owner_read | fs::perms::owner_write);
        }
        const std::string m = queue(multipart_message({kNotes, kBad}));
        claim();
        const std::string bytes = read_raw(m + ".MS_");
        pass();
        EXPECT_EQ(read_raw(m + ".MS_"), bytes);
        EXPECT_TRUE(file_exists(m + ".LCK"));
        EXPECT_FALSE(file_exists(m + ".MSG"));
        EXPECT_NE(report().find("\r\nUnable to start the antivirus engine " + scanner + ": "),
                  std::string::npos)
            << report();
        EXPECT_EQ(c.rescan_fails, report().find("\r\nReturn Code from AV is -1\r\n") !=
                                      std::string::npos);
        EXPECT_FALSE(warned());
        fs::remove(m + ".MS_");
        fs::remove(m + ".LCK");
        fs::remove_all(program + "/AVPLITE");
        fs::create_directories(program + "/AVPLITE");
    }
}

TEST_F(ScanCodes, BodyThatWasOneInfectedAttachmentLosesItsContentFields) {
    install_fake("[Fake]\r\nInfectedCode=4\r\n");
    const std::string m = queue(
        "From: carol@elsewhere.example\r\nSubject: file\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/octet-stream;\r\n\tname=\"x.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-disposition: attachment;\r\n filename=\"x.bin\"\r\nX-Later: kept\r\n\r\n" +
        testing::base64_lines(kBad.bytes));
    claim();
    pass();
    EXPECT_EQ(visible(read_raw(m + ".MSG")),
              visible("X-QLRcpt-To: joe@example.org\r\nFrom: carol@elsewhere.example\r\n"
                      "Subject: file\r\nMIME-Version: 1.0\r\n"
                      "Content-Transfer-Encoding: base64\r\nX-Later: kept\r\n\r\n\r\n"));
    EXPECT_TRUE(warned());
}

TEST_F(ScanCodes, MailboxModeScansInTheForegroundWithoutDeleting) {
    set("General", "Action", "1");
    set("General", "ScanType", "1");
    set("General", "BackGroundScanningOnlyFor", "*.*");
    install_fake("[Fake]\r\nInfectedCode=4\r\n");
    const std::string tree = root / "mailboxes";
    fs::create_directories(tree);
    testing::write_raw(tree + "/QL1.MSG", multipart_message({kNotes, kBad}));
    const auto r = run({tree}, "y");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto starts = fake_starts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(arguments_of(starts[0]),
              with(kScanSwitches, {"/WA=" + program + "/REPORT.LOG", program + "/TEMP"}));
    EXPECT_EQ(leaf_parts(tree + "/QL1.MSG"), (std::vector<std::string>{kText, kNotes.bytes}));
    EXPECT_FALSE(warned()) << "no virus warnings in mailbox mode";
}

}  // namespace
}  // namespace engine
