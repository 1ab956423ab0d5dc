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
        std::size_t starts;      // of the antivirus engine: the whole work dir, then the search
        End end;
        std::vector<std::string> parts;  // leaf parts of a rebuilt message
        std::string code_line;   // "Return Code from AV is ..." of the whole-directory scan
        bool warned;
        std::string reason;      // of a message left claimed
        bool pass_ends = false;  // the message queued behind it waits too
    } cases[] = {
        {"0 is clean", "Code=0\r\nInfectedCode=0", {kNotes}, false, 1, End::Unchanged, {},
         "0", false, ""},
        // The header and text, the two attachments; then each attachment.
        {"3: the infected file is found and removed", "InfectedCode=3", {kNotes, kBad}, false, 5,
         End::Rebuilt, {kText, kNotes.bytes}, "3", true, ""},
        {"4: the infected file is found and removed", "InfectedCode=4", {kNotes, kBad}, false, 5,
         End::Rebuilt, {kText, kNotes.bytes}, "4", true, ""},
        {"8: the infected file is found and removed", "InfectedCode=8", {kNotes, kBad}, false, 5,
         End::Rebuilt, {kText, kNotes.bytes}, "8", true, ""},
        {"5: cleaned in place, no re-scan", "InfectedCode=5\r\nAction=rewrite", {kNotes, kBad},
         false, 1, End::Rebuilt, {kText, kNotes.bytes, kCleaned}, "5", true, ""},
        // What is left is scanned once, as one group, and found clean.
        {"6: the deleted file is gone, the rest scanned again", "InfectedCode=6\r\nAction=delete",
         {kNotes, kBad}, false, 2, End::Rebuilt, {kText, kNotes.bytes}, "6", true, ""},
        {"4 with a single attachment: found by the search too", "InfectedCode=4", {kBad}, false,
         5, End::Rebuilt, {kText}, "4", true, ""},
        {"delete switches: a file deleted under code 0 is removed", "Code=0\r\nAction=delete",
         {kNotes, kBad}, true, 1, End::Rebuilt, {kText, kNotes.bytes}, "0", true, ""},
        {"delete switches, nothing found", "Code=0", {kNotes}, true, 1, End::Unchanged, {}, "0",
         false, ""},
        // Every other code says nothing about the scan.
        {"1 is no verdict", "InfectedCode=1", {kNotes, kBad}, false, 1, End::LeftClaimed, {}, "1",
         false, "gave exit code 1, which says nothing about the scan."},
        {"2 is no verdict", "InfectedCode=2", {kNotes, kBad}, false, 1, End::LeftClaimed, {}, "2",
         false, "gave exit code 2, which says nothing about the scan."},
        {"7 is no verdict", "InfectedCode=7", {kNotes, kBad}, false, 1, End::LeftClaimed, {}, "7",
         false, "gave exit code 7, which says nothing about the scan."},
        {"9 is no verdict", "InfectedCode=9", {kNotes, kBad}, false, 1, End::LeftClaimed, {}, "9",
         false, "gave exit code 9, which says nothing about the scan."},
        {"253 is no verdict", "Code=253", {kNotes}, false, 1, End::LeftClaimed, {}, "253", false,
         "gave exit code 253, which says nothing about the scan."},
        // exit(-1) ends a program with 255: no clean scan.
        {"254 is no verdict", "InfectedCode=254", {kNotes, kBad}, false, 1, End::LeftClaimed, {},
         "254", false, "gave exit code 254, which says nothing about the scan."},
        {"255 is no verdict", "InfectedCode=255", {kNotes, kBad}, false, 1, End::LeftClaimed, {},
         "255", false, "gave exit code 255, which says nothing about the scan."},
        {"137 by itself is an exit code, no signal", "InfectedCode=137", {kNotes, kBad}, false, 1,
         End::LeftClaimed, {}, "137", false, "gave exit code 137, which says nothing about the scan."},
        {"22: a file it could not scan", "InfectedCode=22", {kNotes, kBad}, false, 1,
         End::LeftClaimed, {}, "22", false, "could not scan a file of the message whole"},
        {"20 ends the pass", "InfectedCode=20", {kNotes, kBad}, false, 1, End::LeftClaimed, {},
         "20", false, "refused its command line (exit code 20); the pass ends here.", true},
        {"21 ends the pass", "InfectedCode=21", {kNotes, kBad}, false, 1, End::LeftClaimed, {},
         "21", false, "has no usable signature files (exit code 21); the pass ends here.", true},
        {"23 ends the pass", "InfectedCode=23", {kNotes, kBad}, false, 1, End::LeftClaimed, {},
         "23", false, "could not write its report (exit code 23); the pass ends here.", true},
    };
    // Behind it a message with nothing to scan (an empty body), which no scanner start decides.
    const std::string plain = "From: a@elsewhere.example\r\nSubject: hi\r\n\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        fs::remove(program + "/REPORT.LOG");
        fs::remove(program + "/AVPLITE/args.log");
        set("General", "Action", c.delete_setting ? "1" : "0");
        install_fake("[Fake]\r\n" + c.fake_ini + "\r\n");
        const std::string m = queue(multipart_message(c.attachments));
        const std::string behind = queue(plain);
        claim();
        const std::string bytes = read_raw(m + ".MS_");
        pass();

        const auto starts = fake_starts();
        // And one start for the rebuilt message, scanned whole before it replaces the claimed one.
        ASSERT_EQ(starts.size(), c.starts + (c.end == End::Rebuilt ? 1 : 0)) << report();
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
        case End::LeftClaimed:
            EXPECT_EQ(read_raw(m + ".MS_"), bytes);
            EXPECT_TRUE(file_exists(m + ".LCK"));
            EXPECT_FALSE(file_exists(m + ".MSG"));
            EXPECT_NE(section_of(m).find(m + ".MS_ stays claimed for the next run: the antivirus "
                                             "engine "),
                      std::string::npos)
                << section_of(m);
            EXPECT_NE(section_of(m).find(c.reason), std::string::npos) << section_of(m);
            EXPECT_TRUE(names_in(quarantine).empty()) << "nothing was removed";
            break;
        }
        EXPECT_EQ(file_exists(behind + ".MS_"), c.pass_ends) << report();
        EXPECT_EQ(file_exists(behind + ".MSG"), !c.pass_ends);
        for (const auto& e : fs::directory_iterator(quarantine)) fs::remove_all(e.path());
    }
}

// A scanner that dies or hangs has scanned nothing: the message stays claimed, nothing is sent,
// and the pass goes on with the next message. A hang is ended with every process it started.
TEST_F(ScanCodes, AScannerThatCrashesOrHangsHasNotScanned) {
    struct Case {
        const char* what;
        std::string script;
        std::string reason;
        bool hangs;
    } cases[] = {
        {"killed by SIGSEGV", "#!/bin/sh\nkill -SEGV $$\n", "was ended by signal 11", false},
        {"hangs past ScanTimeoutMinutes",
         "#!/bin/sh\nsleep 600 &\necho $! > \"$(dirname \"$0\")/child.pid\"\nwait\n",
         "did not end within", true},
    };
    // Behind it a message with nothing to scan (an empty body), which no scanner start decides.
    const std::string plain = "From: a@elsewhere.example\r\nSubject: hi\r\n\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        fs::remove(program + "/REPORT.LOG");
        const std::string scanner = program + "/AVPLITE/AVPDOS32.EXE";
        fs::remove(scanner);
        testing::write_raw(scanner, c.script);
        fs::permissions(scanner, fs::perms::owner_all);
        // One minute of ScanTimeoutMinutes lasts a second here; no other run comes near it.
        set("General", "ScanTimeoutMinutes", c.hangs ? "1" : "");
        const std::string m = queue(multipart_message({kNotes, kBad}));
        const std::string behind = queue(plain);
        claim();
        const std::string bytes = read_raw(m + ".MS_");
        const auto r = run({}, "", {{"VARNHOLT_TEST_MINUTE_MS", "1000"}});
        ASSERT_EQ(r.exit_code, 0) << r.out;

        EXPECT_EQ(read_raw(m + ".MS_"), bytes);
        EXPECT_TRUE(file_exists(m + ".LCK"));
        EXPECT_NE(section_of(m).find(m + ".MS_ stays claimed for the next run: the antivirus "
                                         "engine " + scanner + " " + c.reason),
                  std::string::npos)
            << section_of(m);
        EXPECT_FALSE(warned());
        EXPECT_TRUE(file_exists(behind + ".MSG")) << "the pass goes on";
        if (c.hangs) {
            const std::string pid = read_raw(program + "/AVPLITE/child.pid");
            ASSERT_FALSE(pid.empty());
            // Gone, or a zombie waiting for its reaper: never still sleeping.
            const std::string stat = read_raw("/proc/" + pid.substr(0, pid.find('\n')) + "/stat");
            EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
        }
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
    ASSERT_EQ(starts.size(), 6u) << "the whole work dir, the search, the rebuilt message";
    EXPECT_EQ(arguments_of(starts[0]),
              with(kScanSwitches, {"/WA=" + program + "/REPORT.LOG", program + "/TEMP"}));
    EXPECT_EQ(leaf_parts(tree + "/QL1.MSG"), (std::vector<std::string>{kText, kNotes.bytes}));
    EXPECT_FALSE(warned()) << "no virus warnings in mailbox mode";
}

}  // namespace
}  // namespace engine
