// The antivirus engine's answer checked against what it did, through the built engine with the
// scripted fake: codes that say nothing, a cleaning nobody can see, files taken under a clean
// answer, a report that contradicts its code, a quarantine that cannot take a file, listings that
// fail, a zip member of a name the platform layer keeps for itself, and a start whose parent
// ignores SIGCHLD or broke its standard output. Each row: nothing infected delivered, no message
// lost, the warnings sent exactly as often as owed, and the line that says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/mail/warning_journal.h"
#include "pipeline_fixture.h"
#include "zip_fixture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::Attachment;
using testing::count_of;
using testing::file_exists;
using testing::multipart_message;
using testing::read_raw;
using testing::write_raw;

const std::string kText = "The files are attached.";
const Attachment kNotes{"notes.txt", "meeting notes"};
const Attachment kBad{"bad.bin", "payload FAKE-VIRUS:Test.Virus payload"};
const Attachment kWorse{"worse.bin", "FAKE-VIRUS:Other.Virus"};
constexpr std::string_view kMarker = "FAKE-VIRUS:";
// What the fake's "mask" leaves of kBad: the marker overwritten, size and time kept.
const std::string kMasked = "payload XXXXXXXXXXXTest.Virus payload";
const std::string kWarned = "from Section VirusWarningToAdmin!";

// Without the capabilities that let root pass over permissions, so that a mode is obeyed.
const std::vector<std::string> kWithoutOverride = {
    "/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
    "--inh-caps=-dac_override,-dac_read_search"};

class ScanAnswers : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        set("VirusWarningToAdmin", "Enabled", "1");
        set("VirusWarningToAdmin", "Filename", "missing.tpl");
    }
    void TearDown() override {
        // Modes a row took away, so that the directory can go.
        for (const std::string& dir : {program + "/TEMP", quarantine})
            if (fs::exists(dir)) fs::permissions(dir, fs::perms::owner_all);
        PipelineRuns::TearDown();
    }

    // The engine started by a python3 wrapper that runs `prelude` and then execs the real engine
    // (its directory is still the program directory), through `launcher` when one is given.
    void wrap_engine(const std::string& prelude, const std::vector<std::string>& launcher) {
        const std::string real = program + "/Varnholt.real";
        if (!fs::exists(real)) fs::rename(program + "/Varnholt.exe", real);
        std::string argv = "[";
        for (const std::string& a : launcher) argv += "'" + a + "', ";
        argv += "'" + real + "'] + sys.argv[1:]";
        write_raw(program + "/Varnholt.exe",
                  "#!/usr/bin/python3\nimport os, signal, sys\n" + prelude +
                      "\nargv = " + argv + "\nos.execv(argv[0], argv)\n");
        fs::permissions(program + "/Varnholt.exe", fs::perms::owner_all);
    }
    void unwrap_engine() {
        const std::string real = program + "/Varnholt.real";
        if (fs::exists(real)) fs::rename(real, program + "/Varnholt.exe");
    }

    // The administrator's virus warning from its real template, so that it is journalled.
    void warn_with_template() {
        fs::copy_file(fs::path(VARNHOLT_STAGE_DIR) / "virwarn.adm", program + "/virwarn.adm",
                      fs::copy_options::overwrite_existing);
        set("VirusWarningToAdmin", "Filename", "virwarn.adm");
        install_mail_sender();
    }

    std::string zip_of(const std::vector<testing::ZipMember>& members) {
        const std::string path = root / "made.zip";
        testing::write_zip(path, members);
        return read_raw(path);
    }
};

TEST_F(ScanAnswers, AnAnswerThatDoesNotAgreeWithTheFilesKeepsTheMessageClaimed) {
    enum class End { Rebuilt, Unchanged, LeftClaimed, NotStarted };
    struct Case {
        const char* what;
        std::string fake_ini;
        std::vector<Attachment> attachments;
        End end;
        std::vector<std::string> parts;  // leaf parts of a delivered message
        std::string why;                 // in the message's section (the output for NotStarted)
        std::size_t warnings;            // the administrator's virus warning
        std::size_t quarantined;         // files in the quarantine directory
        std::function<void()> arrange = [] {};
    } cases[] = {
        {"0 with a file deleted", "InfectedCode=0\r\nAction=delete", {kNotes, kBad},
         End::LeftClaimed, {}, ".ATT is gone after the start", 0, 0},
        {"0 with a file emptied", "InfectedCode=0\r\nAction=empty", {kNotes, kBad},
         End::LeftClaimed, {}, ".ATT was emptied after the start", 0, 0},
        {"0 with a file rewritten", "InfectedCode=0\r\nAction=rewrite", {kNotes, kBad},
         End::LeftClaimed, {}, ".ATT was changed after the start", 0, 0},
        {"0 with a file masked in place", "InfectedCode=0\r\nAction=mask", {kNotes, kBad},
         End::LeftClaimed, {}, ".ATT was changed after the start", 0, 0},
        // The same bytes behind a link, or a FIFO that would hold up a blocking open: neither is
        // the file that was noted.
        {"0 with a file replaced by a link to it", "InfectedCode=0\r\nAction=link",
         {kNotes, kBad}, End::LeftClaimed, {}, ".ATT is gone after the start", 0, 0},
        {"0 with a file replaced by a FIFO", "InfectedCode=0\r\nAction=fifo",
         {kNotes, kBad}, End::LeftClaimed, {}, ".ATT is gone after the start", 0, 0},
        {"0 while the report names a file infected", "InfectedCode=0", {kNotes, kBad},
         End::LeftClaimed, {}, "the antivirus engine answered 0 (clean) but its report names ", 0,
         0},
        {"5 with no file changed", "InfectedCode=5", {kNotes, kBad}, End::LeftClaimed, {},
         "the antivirus engine answered 5 (cleaned) but no file of the message changed", 0, 0},
        {"5 with a file deleted", "InfectedCode=5\r\nAction=delete", {kNotes, kBad},
         End::LeftClaimed, {}, ".ATT is gone after the start", 0, 0},
        // Size and modification time stay: only the content tells the cleaning.
        {"5 with the virus masked in place", "InfectedCode=5\r\nAction=mask", {kNotes, kBad},
         End::Rebuilt, {kText, kNotes.bytes, kMasked}, "Return Code from AV is 5", 1, 0},
        {"254 from the whole-directory scan", "InfectedCode=254", {kNotes, kBad}, End::LeftClaimed,
         {}, "gave exit code 254, which says nothing about the scan", 0, 0},
        {"255 from the whole-directory scan", "InfectedCode=255", {kNotes, kBad}, End::LeftClaimed,
         {}, "gave exit code 255, which says nothing about the scan", 0, 0},
        // The group with the other infected file answers 255: no attachment may go.
        {"255 from a group of the search", "InfectedCode=4\r\nSearchInfectedCode=255",
         {kNotes, kBad, kWorse}, End::LeftClaimed, {},
         "gave exit code 255, which says nothing about the scan", 0, 0},
        {"137 by its own exit", "InfectedCode=137", {kNotes, kBad}, End::LeftClaimed, {},
         "gave exit code 137, which says nothing about the scan", 0, 0},
        {"quarantine directory missing", "InfectedCode=4", {kNotes, kBad}, End::LeftClaimed, {},
         "infected file bad.bin could not be kept in the quarantine directory: the quarantine "
         "directory ",
         0, 0, [&] { set("General", "QuarantineDirectory", root / "missing"); }},
        {"quarantine directory a plain file", "InfectedCode=4", {kNotes, kBad}, End::LeftClaimed,
         {}, "infected file bad.bin could not be kept in the quarantine directory: ", 0, 0,
         [&] {
             write_raw(root / "plain", "");
             set("General", "QuarantineDirectory", root / "plain");
         }},
        {"quarantine directory missing, every file kept", "InfectedCode=4", {kNotes, kBad},
         End::LeftClaimed, {}, "infected file bad.bin could not be kept in the quarantine", 0, 0,
         [&] {
             set("General", "QuarantineEveryFile", "1");
             set("General", "QuarantineDirectory", root / "missing");
         }},
        {"quarantine directory read-only", "InfectedCode=4", {kNotes, kBad}, End::LeftClaimed, {},
         "infected file bad.bin could not be kept in the quarantine directory: ", 0, 0,
         [&] {
             fs::permissions(quarantine, fs::perms::owner_read | fs::perms::owner_exec);
             wrap_engine("", kWithoutOverride);
         }},
        {"work directory that cannot be listed", "InfectedCode=4", {kNotes, kBad}, End::NotStarted,
         {}, "TEMP: Permission denied", 0, 0,
         [&] {
             fs::permissions(program + "/TEMP", fs::perms::owner_write | fs::perms::owner_exec);
             wrap_engine("", kWithoutOverride);
         }},
        {"SIGCHLD ignored by the parent", "InfectedCode=4", {kNotes, kBad}, End::LeftClaimed, {},
         ": SIGCHLD is ignored (as the parent of this process set it up), so the end and exit "
         "code of ",
         0, 0, [&] { wrap_engine("signal.signal(signal.SIGCHLD, signal.SIG_IGN)", {}); }},
        // The engine goes on; the antivirus engine gets the null device for the output that
        // has gone, and the scan runs to its end.
        {"standard output a broken pipe", "InfectedCode=4", {kNotes, kBad}, End::Rebuilt,
         {kText, kNotes.bytes}, "Moving infected file bad.bin to Quarantine", 1, 1,
         [&] {
             wrap_engine("signal.signal(signal.SIGPIPE, signal.SIG_DFL)\n"
                         "r, w = os.pipe()\nos.close(r)\nos.dup2(w, 1)",
                         {});
         }},
        // The virus warnings cannot be journalled: the infected attachment stays in the message,
        // which stays claimed, rather than going without its warnings.
        {"journal path a directory", "InfectedCode=4", {kNotes, kBad}, End::LeftClaimed, {},
         "Unable to journal the warnings of ", 0, 1,
         [&] {
             warn_with_template();
             fs::create_directory(local_q + "/QL1.VHJ");
         }},
        {"journal path a dangling link", "InfectedCode=4", {kNotes, kBad}, End::LeftClaimed, {},
         "Unable to journal the warnings of ", 0, 1,
         [&] {
             warn_with_template();
             fs::create_symlink(root / "nowhere", local_q + "/QL1.VHJ");
         }},
        {"journal path junk", "InfectedCode=4", {kNotes, kBad}, End::LeftClaimed, {},
         "is not a warning journal", 0, 1,
         [&] {
             warn_with_template();
             write_raw(local_q + "/QL1.VHJ", "junk\r\n");
         }},
        // Its warning goes out and the journal goes before the new message is taken.
        {"journal of an earlier message of that name", "InfectedCode=4", {kNotes, kBad},
         End::Rebuilt, {kText, kNotes.bytes}, "Moving infected file bad.bin to Quarantine", 0, 1,
         [&] {
             warn_with_template();
             WarningJournal earlier(local_q + "/QL1.VHJ");
             ASSERT_TRUE(earlier.add({"a@example.org", "b@example.org", "earlier", false, "x"}).ok());
             ASSERT_TRUE(earlier.commit({}).ok());
         }},
        // The search scans each member alone: the one of that name is found and removed too.
        {"zip member named .vhattr", "InfectedCode=4",
         {kNotes, {"files.zip", zip_of({{".vhattr", kBad.bytes}, {"a.txt", "first\r\n"}})}},
         End::Rebuilt, {kText, kNotes.bytes, "first\r\n"}, "Return Code from AV is 4", 1, 1,
         [&] { set("ZipUnzip", "UncompressIncomingZIP", "1"); }},
        {"zip member named .vhattr, clean", "InfectedCode=4",
         {kNotes, {"files.zip", zip_of({{".vhattr", "kept\r\n"}, {"a.txt", "first\r\n"}})}},
         End::Rebuilt, {kText, kNotes.bytes, "kept\r\n", "first\r\n"}, "Return Code from AV is 0",
         0, 0, [&] { set("ZipUnzip", "UncompressIncomingZIP", "1"); }},
    };
    const std::string plain = "From: a@elsewhere.example\r\nSubject: hi\r\n\r\nHello\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(local_q)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(quarantine)) fs::remove_all(e.path());
        fs::remove(program + "/REPORT.LOG");
        set("General", "QuarantineDirectory", quarantine);
        set("General", "QuarantineEveryFile", "0");
        set("ZipUnzip", "UncompressIncomingZIP", "0");
        set("VirusWarningToAdmin", "Filename", "missing.tpl");
        fs::remove(program + "/Garnofel.exe");
        install_fake("[Fake]\r\n" + c.fake_ini + "\r\n");
        const std::string m = queue(multipart_message(c.attachments));
        const std::string behind = queue(plain);
        claim();
        const std::string bytes = read_raw(m + ".MS_");
        c.arrange();
        const testing::Finished r = run();
        unwrap_engine();
        fs::permissions(program + "/TEMP", fs::perms::owner_all);
        fs::permissions(quarantine, fs::perms::owner_all);

        const std::string section = section_of(m);
        EXPECT_EQ(file_exists(m + ".MSG") + file_exists(m + ".MS_"), 1) << "no message lost";
        switch (c.end) {
        case End::Rebuilt:
        case End::Unchanged:
            EXPECT_EQ(r.exit_code, 0) << r.out;
            ASSERT_TRUE(file_exists(m + ".MSG")) << section;
            EXPECT_EQ(leaf_parts(m + ".MSG"), c.parts) << section;
            EXPECT_EQ(read_raw(m + ".MSG").find(kMarker), std::string::npos);
            EXPECT_FALSE(file_exists(m + ".LCK"));
            EXPECT_NE(section.find(c.why), std::string::npos) << section;
            break;
        case End::LeftClaimed:
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_EQ(read_raw(m + ".MS_"), bytes);
            EXPECT_TRUE(file_exists(m + ".LCK"));
            EXPECT_NE(section.find(m + ".MS_ stays claimed for the next run: "), std::string::npos)
                << section;
            EXPECT_NE(section.find(c.why), std::string::npos) << section;
            break;
        case End::NotStarted:
            EXPECT_EQ(r.exit_code, 1) << r.out;
            EXPECT_EQ(read_raw(m + ".MS_"), bytes);
            EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
            break;
        }
        EXPECT_EQ(count_of(report(), kWarned), c.warnings) << report();
        EXPECT_EQ(names_in(quarantine).size(), c.quarantined);
        for (const std::string& name : names_in(quarantine))
            EXPECT_NE(read_raw(quarantine + "/" + name).find(kMarker), std::string::npos) << name;
        // Nothing of a message that stays claimed is left in the work directory.
        EXPECT_TRUE(fs::is_empty(program + "/TEMP"));
    }
}

// A killed run's re-scan and unzip directories (links to headers and infected parts) are gone
// once the next run starts.
TEST_F(ScanAnswers, WorkSubdirectoriesOfAKilledRunGoAtTheStart) {
    install_fake("[Fake]\r\n");
    for (const std::string dir : {"/TEMP/12345", "/TEMP/678/901"}) {
        fs::create_directories(program + dir);
        write_raw(program + dir + "/4711.ATT", std::string(kBad.bytes));
    }
    fs::create_directories(program + "/TEMP/.kept");
    pass();
    EXPECT_EQ(names_in(program + "/TEMP"), std::vector<std::string>{".kept"});
}

}  // namespace
}  // namespace engine
