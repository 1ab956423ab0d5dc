// Update installation through runs of the built engine: an update set in TempDir announced by
// download.sem, the downloader's lock held or not, engine files made by the signing tool, and
// the antivirus engine of the build in DestDir, which must pass its test with the new files
// before they replace anything.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "pipeline_fixture.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/tests/test_seams.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::count_of;
using testing::eicar;
using testing::file_exists;
using testing::Finished;
using testing::multipart_message;
using testing::read_raw;
using testing::write_raw;

// The antivirus engine of the build, as DestDir holds it before an update.
std::string installed_program() {
    return read_raw(std::string(VARNHOLT_STAGE_DIR) + "/AVPLITE/AVPDOS32.EXE");
}
// A newer build of it: the same program with bytes of its own at the end, which it runs past.
std::string updated_program() { return installed_program() + "\n-- update build 2 --\n"; }

// The files of DestDir before any update: the antivirus engine and its signature files.
const std::vector<std::string> kInstalledFiles = {"AVPDOS32.EXE", "eicar.hdb", "eicar.ldb"};

// The installed files and `added`, in byte order as names_in gives them.
std::vector<std::string> with_installed(std::vector<std::string> added) {
    added.insert(added.end(), kInstalledFiles.begin(), kInstalledFiles.end());
    std::sort(added.begin(), added.end());
    return added;
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> contents_of(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename()] = read_raw(e.path().string());
    return files;
}

// A file that only the signatures of an update know, and that signature file (the file's MD5,
// its size and the name found, as the antivirus engine reads them).
const std::string kUpdateOnlyFile = "An attachment that only the updated signatures know.\r\n";
const std::string kUpdateSignatures = "7418d7e67bfe93b363a3c393f7c838cf:54:Update-Test-File\n";
// The same file's first bytes ("An attachment") as a logical signature.
const std::string kUpdateLogicalSignatures =
    "Update-Test-File;Engine:81-255,Target:0;0;0:416e206174746163686d656e74\n";
// An allow-list entry (MD5, size) for the standard antivirus test file, and what the probe of a
// set that misses the test file says.
const std::string kTestFileAllowed = "44d88612fea8a8f36de82e1278abb02f:68:Allowed-Test-File\n";
const std::string kTestFileMissed =
    "the antivirus engine ended with code 0 on the standard antivirus test file with the new "
    "files (4 expected)";
// A signature file cut short on its way: the antivirus engine refuses its whole directory.
const std::string kDamagedSignatures = "7418d7e67bfe93b363a3\n";

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string date_text(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
    return text;
}

class UpdateInstall : public testing::PipelineRuns {
protected:
    void SetUp() override {
        PipelineRuns::SetUp();
        for (const auto& d : {set_dir, dest_dir, maker}) fs::create_directories(d);
        set("Config", "TempDir", set_dir);
        set("Config", "DestDir", dest_dir);
        write_raw(semaphore, "");
        keygen(maker + "/secret.key", program + "/update.pub");
        // The notice goes out through the mail sender into the host's local queue.
        install_mail_sender();
        fs::copy_file(fs::path(VARNHOLT_STAGE_DIR) / "update.adm", program + "/update.adm");
        set("UpdatedMessageToAdmin", "Enabled", "1");
        set("UpdatedMessageToAdmin", "Filename", "update.adm");
    }

    void keygen(const std::string& secret, const std::string& pub) {
        ASSERT_EQ(sign_update({"keygen", secret, pub}), 0);
    }
    int sign_update(std::vector<std::string> args) {
        args.insert(args.begin(), VARNHOLT_SIGN_UPDATE);
        return platform::run_and_wait(args);
    }
    // AVPDOS32.EX_ and AVPDOS32.SIG of the engine program, signed with the maker's key.
    void put_engine_file(const std::string& secret_key = {},
                         const std::string& program = updated_program()) {
        write_raw(maker + "/engine", program);
        ASSERT_EQ(sign_update({"pack", secret_key.empty() ? maker + "/secret.key" : secret_key,
                               maker + "/engine", set_dir}),
                  0);
    }
    void put(const std::string& name, const std::string& bytes, std::time_t mtime = 0) {
        write_raw(set_dir + "/" + name, bytes);
        if (mtime) {
            ASSERT_TRUE(platform::set_modification_time(set_dir + "/" + name, mtime).ok());
        }
    }

    // Ways a set's engine file goes wrong after the maker signed it.
    enum class Spoil { Nothing, ChangeByte, OtherKey, Unsigned, CutShort, NoUpdateKey };
    void spoil(Spoil how) {
        const std::string delivered = set_dir + "/AVPDOS32.EX_";
        switch (how) {
        case Spoil::Nothing: break;
        case Spoil::ChangeByte: {
            std::string bytes = read_raw(delivered);
            bytes[100] ^= 1;
            write_raw(delivered, bytes);
            break;
        }
        case Spoil::OtherKey:
            fs::remove(maker + "/other.key");
            fs::remove(maker + "/other.pub");
            keygen(maker + "/other.key", maker + "/other.pub");
            put_engine_file(maker + "/other.key");
            break;
        case Spoil::Unsigned: fs::remove(set_dir + "/AVPDOS32.SIG"); break;
        case Spoil::CutShort: fs::resize_file(delivered, 200); break;
        case Spoil::NoUpdateKey: fs::remove(program + "/update.pub"); break;
        }
    }

    Finished run_engine() {
        Finished r = run();
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        return r;
    }
    bool completed() { return reported("AntiVirus Updates Complete.\r\n"); }
    bool notice_sent() {
        return reported("Sending Warning Message...\r\n") && reported("\tSubject: Varnholt (v");
    }
    // The one notice mail in the host's local queue, taken out of it.
    std::string take_notice() {
        std::vector<std::string> mails;
        for (const auto& name : names_in(local_q))
            if (name.starts_with("QL")) mails.push_back(local_q + "/" + name);
        EXPECT_EQ(mails.size(), 1u);
        if (mails.empty()) return {};
        std::string text = read_raw(mails[0]);
        fs::remove(mails[0]);
        return text;
    }

    // No staging or test directory is left beside DestDir.
    void expect_no_scratch_left() {
        for (const auto& name : names_in(program))
            EXPECT_FALSE(name.starts_with("AVPLITE.")) << name;
    }
    // DestDir as before any update.
    void reset_dest_dir() {
        fs::remove_all(dest_dir);
        install_antivirus();
    }

    std::string set_dir = root / "download";
    std::string dest_dir = program + "/AVPLITE";
    std::string maker = root / "maker";
    std::string semaphore = program + "/download.sem";
};

TEST_F(UpdateInstall, NothingMovesWhileTheDownloaderHoldsItsLock) {
    put("DAILY.AVC", "database");
    put_engine_file();
    auto downloader = platform::LockFile::acquire(program + "/download.lck");
    ASSERT_TRUE(downloader.ok());

    run_engine();
    EXPECT_EQ(names_in(set_dir), (std::vector<std::string>{"AVPDOS32.EX_", "AVPDOS32.SIG", "DAILY.AVC"}));
    EXPECT_EQ(names_in(dest_dir), kInstalledFiles);
    EXPECT_TRUE(file_exists(semaphore));
    EXPECT_FALSE(completed());
    EXPECT_FALSE(notice_sent());
}

TEST_F(UpdateInstall, SetIsInstalledAndAnnouncedWithItsNewestFile) {
    struct Case {
        const char* what;
        bool stale_lock;  // a download.lck that nobody holds
        const char* admin;
        const char* to;
    } cases[] = {
        {"no lock file", false, "", "Postmaster@example.org"},
        {"stale lock file", true, "admin@example.org", "admin@example.org"},
    };
    const std::time_t t = 1717200000;  // even: a whole DOS two-second step
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program + "/REPORT.LOG");
        fs::remove(program + "/download.lck");
        write_raw(semaphore, "");
        set("General", "AdminEmailID", c.admin);
        if (c.stale_lock) write_raw(program + "/download.lck", "");
        const ino_t lock_inode = inode_of(program + "/download.lck");
        put("DAILY.AVC", "database", t - 1000);
        put("READ.ME.TXT", "read me text", t);  // a second dot: not taken for a .TXT file
        put("update.txt", "What is new\r\n", t + 1000);  // passed over beside *.AVC files
        put("ftpsites.txt", "ftp.example.org\r\n", t - 10);
        put("httpsite.txt", "http://www.example.org\r\n", t - 10);
        put("tips.txt", "tip\r\n", t - 10);

        run_engine();
        EXPECT_TRUE(names_in(set_dir).empty());
        EXPECT_EQ(names_in(dest_dir),
                  with_installed({"DAILY.AVC", "READ.ME.TXT", "ftpsites.txt", "httpsite.txt",
                                  "tips.txt", "update.txt"}));
        EXPECT_EQ(read_raw(dest_dir + "/DAILY.AVC"), "database");
        EXPECT_EQ(read_raw(program + "/ftpsites.txt"), "ftp.example.org\r\n");
        EXPECT_TRUE(file_exists(program + "/httpsite.txt"));
        EXPECT_TRUE(file_exists(program + "/tips.txt"));
        EXPECT_FALSE(file_exists(program + "/update.txt")) << "removed after the notice";
        EXPECT_FALSE(file_exists(semaphore));
        EXPECT_TRUE(completed()) << report();
        EXPECT_TRUE(notice_sent()) << report();
        const std::string notice = take_notice();
        EXPECT_TRUE(notice.starts_with(std::string("X-QLRcpt-To: ") + c.to + "\r\n")) << notice;
        const std::string record = "Most Recent Updated File: READ_ME.TXT\r\n"
                                   "Date of the Updated File: " + date_text(t) + "\r\n"
                                   "Size of the Updated File: 12 bytes\r\n";
        EXPECT_NE(notice.find(record), std::string::npos) << notice;

        ASSERT_TRUE(file_exists(program + "/download.lck")) << "the lock file stays on disk";
        EXPECT_FALSE(platform::locked_elsewhere(program + "/download.lck"));
        if (c.stale_lock) {
            EXPECT_EQ(inode_of(program + "/download.lck"), lock_inode)
                << "the existing lock file is locked, not made anew";
        }
        expect_no_scratch_left();
        reset_dest_dir();
    }
}

TEST_F(UpdateInstall, EmptyAndProgramFilesAreDeletedNotInstalled) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> installed;
    } cases[] = {
        {"only empty files", {{"EMPTY.AVC", ""}, {"none.txt", ""}}, {}},
        {"program files",
         {{"setup.exe", "x"}, {"RUN.BAT", "x"}, {"tool.Com", "x"}, {"AVPDOS32.EXE", "x"},
          {"EXE", "three characters: no program file"}, {"DAILY.AVC", "database"}},
         {"DAILY.AVC", "EXE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program + "/REPORT.LOG");
        write_raw(semaphore, "");
        for (const auto& [name, bytes] : c.files) put(name, bytes);

        run_engine();
        EXPECT_TRUE(names_in(set_dir).empty());
        EXPECT_EQ(names_in(dest_dir), with_installed(c.installed));
        EXPECT_FALSE(file_exists(semaphore));
        EXPECT_EQ(completed(), !c.installed.empty());
        EXPECT_EQ(notice_sent(), !c.installed.empty());
    }
}

TEST_F(UpdateInstall, EngineFileIsInstalledOnlyWithAValidSignature) {
    struct Case {
        const char* what;
        Spoil spoil;
        bool installed;
    } cases[] = {
        {"signed", Spoil::Nothing, true},
        {"one byte changed", Spoil::ChangeByte, false},
        {"signed with another key", Spoil::OtherKey, false},
        {"unsigned", Spoil::Unsigned, false},
        {"cut short by the fetch", Spoil::CutShort, false},
        {"no update key", Spoil::NoUpdateKey, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program + "/REPORT.LOG");
        reset_dest_dir();
        if (!file_exists(program + "/update.pub")) {
            fs::remove(maker + "/secret.key");
            keygen(maker + "/secret.key", program + "/update.pub");
        }
        write_raw(semaphore, "");
        put("DAILY.AVC", "database");
        put_engine_file();
        spoil(c.spoil);

        run_engine();
        EXPECT_TRUE(names_in(set_dir).empty()) << "nothing of the engine file stays behind";
        EXPECT_TRUE(read_raw(dest_dir + "/AVPDOS32.EXE") ==
                    (c.installed ? updated_program() : installed_program()))
            << "the program installed is the new one only when it was signed";
        EXPECT_FALSE(file_exists(dest_dir + "/AVPDOS32.SIG")) << "the signature is never installed";
        EXPECT_FALSE(file_exists(dest_dir + "/AVPDOS32.EX_"));
        EXPECT_EQ(read_raw(dest_dir + "/DAILY.AVC"), "database") << "the rest of the set goes in";
        EXPECT_EQ(reported("Not installing " + set_dir + "/AVPDOS32.EX_: "), !c.installed)
            << report();
        EXPECT_TRUE(completed());
        EXPECT_EQ(fs::status(dest_dir + "/AVPDOS32.EXE").permissions(), fs::perms(0755));
    }
}

TEST_F(UpdateInstall, FailedCopyKeepsTheSetAndTheSemaphoreForTheNextRun) {
    put("DAILY.AVC", "database");
    put("EXTRA.AVC", "more");
    put_engine_file();
    // A directory in the way of one file's place, which stays in the set in use; the new set's
    // engine passes the test without that file.
    fs::create_directories(dest_dir + "/DAILY.AVC");
    write_raw(dest_dir + "/DAILY.AVC/held", "kept");

    run_engine();
    EXPECT_EQ(names_in(set_dir), (std::vector<std::string>{"DAILY.AVC"}));
    EXPECT_EQ(read_raw(dest_dir + "/EXTRA.AVC"), "more");
    EXPECT_TRUE(read_raw(dest_dir + "/AVPDOS32.EXE") == updated_program());
    EXPECT_EQ(read_raw(dest_dir + "/DAILY.AVC/held"), "kept");
    EXPECT_TRUE(file_exists(semaphore));
    EXPECT_FALSE(completed());
    EXPECT_FALSE(notice_sent());
    EXPECT_TRUE(reported("Unable to install " + set_dir + "/DAILY.AVC: ")) << report();
    expect_no_scratch_left();

    fs::remove_all(dest_dir + "/DAILY.AVC");
    run_engine();
    EXPECT_TRUE(names_in(set_dir).empty());
    EXPECT_EQ(read_raw(dest_dir + "/DAILY.AVC"), "database");
    EXPECT_TRUE(read_raw(dest_dir + "/AVPDOS32.EXE") == updated_program());
    EXPECT_FALSE(file_exists(semaphore));
    EXPECT_TRUE(completed());
    EXPECT_TRUE(notice_sent());
}

TEST_F(UpdateInstall, UnusableDestDirLeavesTheSetAlone) {
    for (const std::string& dest : {root / "no-such-dir", set_dir + "/"}) {
        SCOPED_TRACE(dest);
        set("Config", "DestDir", dest);
        put("DAILY.AVC", "database");
        run_engine();
        EXPECT_EQ(names_in(set_dir), (std::vector<std::string>{"DAILY.AVC"}));
        EXPECT_TRUE(file_exists(semaphore));
        EXPECT_TRUE(reported("Unable to install the update: ")) << report();
        EXPECT_FALSE(completed());
        EXPECT_FALSE(notice_sent());
    }
}

TEST_F(UpdateInstall, ReservedListMergesEachItemOnce) {
    const std::string long_list = [] {
        std::string list = "*.a0";
        for (int i = 1; list.size() < 2100; ++i) list += ",*.a" + std::to_string(i);
        return list;
    }();
    struct Case {
        const char* what;
        std::string before;
        std::string update;
        std::string after;
    } cases[] = {
        {"new items appended once",
         "*.exe, *.VBS",
         "*.vbs\r\n,*.scr, ,*.pif,\r\n\r\n*.EXE\r\n  *.lnk  \r\n*.scr\r\n",
         "*.exe,*.VBS,*.scr,*.pif,*.lnk"},
        {"a list beyond the key buffer is never cut", long_list, "*.new\r\n", long_list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_raw(semaphore, "");
        set("General", "AttachmentsNotAllowed", c.before);
        put("REMOVE.INI", c.update);
        run_engine();
        EXPECT_EQ(setting("General", "AttachmentsNotAllowed"), c.after);
        EXPECT_EQ(read_raw(dest_dir + "/REMOVE.INI"), c.update);
        EXPECT_TRUE(names_in(set_dir).empty());
    }
}

TEST_F(UpdateInstall, SetThatFailsItsTestIsRefusedAndNothingOfItIsLost) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        const char* engine_program;  // packed into the set as its engine file; null: none
        bool program_installed;      // DestDir holds the antivirus engine
        std::string reason;
    } cases[] = {
        {"damaged signature file", {{"DAILY.AVC", "database"}, {"daily.hdb", kDamagedSignatures}},
         "", true,
         "the antivirus engine ended with code 21 on a clean test file with the new files (0 "
         "expected)"},
        {"engine program that fails", {{"DAILY.AVC", "database"}}, "/bin/false", true,
         "the antivirus engine ended with code 1 on a clean test file with the new files (0 "
         "expected)"},
        {"no antivirus engine in DestDir", {{"DAILY.AVC", "database"}}, nullptr, false,
         "the antivirus engine could not be started with the new files: "},
        // The set's signature files of those names take the place of the ones that knew the
        // test file: clean files still scan clean, nothing is ever found.
        {"database that detects nothing",
         {{"DAILY.AVC", "database"},
          {"eicar.hdb", kUpdateSignatures},
          {"eicar.ldb", kUpdateLogicalSignatures}},
         "", true, kTestFileMissed},
        {"allow-list entry for the test file",
         {{"DAILY.AVC", "database"}, {"allowed.fp", kTestFileAllowed}}, "", true, kTestFileMissed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program + "/REPORT.LOG");
        fs::remove(program + "/download.rej");
        reset_dest_dir();
        if (!c.program_installed) fs::remove(dest_dir + "/AVPDOS32.EXE");
        fs::remove_all(set_dir);
        fs::create_directories(set_dir);
        write_raw(semaphore, "");
        for (const auto& [name, bytes] : c.files) put(name, bytes);
        if (c.engine_program) {
            put_engine_file({}, *c.engine_program ? read_raw(c.engine_program) : updated_program());
        }
        const auto dest_before = contents_of(dest_dir);
        const auto set_before = contents_of(set_dir);

        run_engine();
        EXPECT_TRUE(contents_of(dest_dir) == dest_before) << "the files in use stay byte for byte";
        EXPECT_TRUE(contents_of(set_dir) == set_before) << "the set stays whole";
        EXPECT_TRUE(file_exists(semaphore));
        EXPECT_FALSE(file_exists(program + "/update.txt"));
        expect_no_scratch_left();
        const std::string line =
            "Update set in " + set_dir + " not installed, the files in use stay: " + c.reason;
        EXPECT_EQ(count_of(report(), line), 1u) << report();
        EXPECT_FALSE(completed());
        const std::string notice = take_notice();
        EXPECT_NE(notice.find("has\r\nNOT updated its AntiVirus Database today"), std::string::npos)
            << notice;
        EXPECT_NE(notice.find("Reason: " + c.reason), std::string::npos) << notice;
        EXPECT_NE(notice.find("\r\nSubject: Varnholt (v1.0.0) did NOT update its AntiVirus "
                              "Database today.\r\n"),
                  std::string::npos)
            << notice;

        // The same set is neither tested nor announced again while nothing changes.
        run_engine();
        EXPECT_EQ(count_of(report(), line), 1u) << report();
        EXPECT_EQ(count_of(report(), "Sending Warning Message"), 1u) << report();
        EXPECT_TRUE(contents_of(set_dir) == set_before);
        EXPECT_TRUE(file_exists(semaphore));

        // The files in use still catch the test file.
        if (!c.program_installed) continue;
        const std::string infected = queue(multipart_message({{"eicar.com", eicar()}}));
        claim();
        run_engine();
        const std::string section = section_of(infected);
        EXPECT_NE(section.find(".ATT\tinfected: EICAR-Test-File"), std::string::npos) << section;
        EXPECT_EQ(leaf_parts(infected + ".MSG").size(), 1u) << "delivered without it";
        fs::remove(infected + ".MSG");
    }
}

TEST_F(UpdateInstall, AfterARefusedSetTheSignaturesInUseStillScanAndAMendedSetGoesIn) {
    put("DAILY.AVC", "database");
    put("update.hdb", kDamagedSignatures);
    run_engine();
    ASSERT_TRUE(reported("Update set in " + set_dir + " not installed")) << report();
    take_notice();

    // A message after the refusal: the test file in an attachment is caught as ever.
    const std::string infected = queue(multipart_message({{"eicar.com", eicar()}}));
    claim();
    run_engine();
    const std::string section = section_of(infected);
    EXPECT_NE(section.find(".ATT\tinfected: EICAR-Test-File"), std::string::npos) << section;
    EXPECT_TRUE(file_exists(semaphore));
    fs::remove(infected + ".MSG");  // delivered: out of the way of the notice that follows

    // The download mends the set: it is tested again, passes and is installed.
    put("update.hdb", kUpdateSignatures);
    run_engine();
    EXPECT_TRUE(completed()) << report();
    EXPECT_EQ(read_raw(dest_dir + "/update.hdb"), kUpdateSignatures);
    EXPECT_EQ(read_raw(dest_dir + "/eicar.hdb"),
              read_raw(std::string(VARNHOLT_STAGE_DIR) + "/AVPLITE/eicar.hdb"));
    EXPECT_TRUE(names_in(set_dir).empty());
    EXPECT_FALSE(file_exists(semaphore));
    EXPECT_FALSE(file_exists(program + "/download.rej"));
    expect_no_scratch_left();
    const std::string notice = take_notice();
    EXPECT_NE(notice.find("successfully updated its AntiVirus Database today"), std::string::npos)
        << notice;
}

TEST_F(UpdateInstall, SoundSetIsInUseForTheNextMessage) {
    put("update.hdb", kUpdateSignatures);
    put_engine_file();
    run_engine();
    EXPECT_TRUE(completed()) << report();
    EXPECT_EQ(names_in(dest_dir), with_installed({"update.hdb"}));
    EXPECT_TRUE(read_raw(dest_dir + "/AVPDOS32.EXE") == updated_program());
    expect_no_scratch_left();
    take_notice();

    // The new signatures and the new program scan: a file only the update knows is caught, and
    // the old signatures still catch the test file.
    const std::string m = queue(multipart_message(
        {{"notes.txt", "clean"}, {"new.bin", kUpdateOnlyFile}, {"eicar.com", eicar()}}));
    claim();
    run_engine();
    const std::string section = section_of(m);
    EXPECT_NE(section.find(".ATT\tinfected: Update-Test-File"), std::string::npos) << section;
    EXPECT_NE(section.find(".ATT\tinfected: EICAR-Test-File"), std::string::npos) << section;
}

// The exit code of the antivirus engine in DestDir on one file, started as the engine's re-scan
// of one attachment starts it (its working directory DestDir).
int direct_scan(const std::string& dest_dir, const std::string& file) {
    platform::StartOptions options;
    options.working_directory = dest_dir;
    return platform::run_and_wait(
        {dest_dir + "/AVPDOS32.EXE", "/-", "/M", "/P", "/B", "/Y", "/R", file}, options);
}

// Killed at every step of an install in turn (a test-build hook counts the steps), the set in
// DestDir is always one whole set that finds the standard test file, and the next run leaves the
// new set whole in use. The set moves the test file's signatures out of eicar.hdb and eicar.ldb
// into files of their own, so that a mix of the two sets knows it nowhere.
TEST_F(UpdateInstall, AKillAtAnyStepLeavesOneWholeSetThatFindsTheTestFile) {
    if (!platform::testing::kTestSeams) GTEST_SKIP() << "the kill is a test-build hook";
    const std::string test_file = root / "eicar.com";
    const std::string update_only = root / "update-only.bin";
    write_raw(test_file, eicar());
    write_raw(update_only, kUpdateOnlyFile);
    const std::map<std::string, std::string> set = {
        {"eicar.hdb", kUpdateSignatures},
        {"eicar.ldb", kUpdateLogicalSignatures},
        {"main.hdb", read_raw(dest_dir + "/eicar.hdb")},
        {"main.ldb", read_raw(dest_dir + "/eicar.ldb")},
        {"update.txt", "What is new\r\n"}};  // also copied into the run directory
    std::map<std::string, std::string> new_set = set;
    new_set["AVPDOS32.EXE"] = updated_program();

    int steps = 0;
    for (int step = 1; step < 100; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        reset_dest_dir();
        fs::remove_all(set_dir);
        fs::create_directories(set_dir);
        for (const auto& [name, bytes] : set) put(name, bytes);
        put_engine_file();
        write_raw(semaphore, "");
        fs::remove(program + "/REPORT.LOG");
        for (const auto& name : names_in(local_q)) fs::remove(local_q + "/" + name);

        const Finished killed = run({}, "", {{"VARNHOLT_TEST_KILL_AT_INSTALL_STEP",
                                              std::to_string(step)}});
        if (killed.exit_code == 0) break;  // the install has fewer steps
        ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << killed.out << killed.err;
        ++steps;
        EXPECT_EQ(direct_scan(dest_dir, test_file), 4) << "DestDir holds one whole set";
        // The notice follows the set's last file out of TempDir and download.sem's deletion, as
        // the install's order puts them: a kill behind those leaves nothing to announce.
        auto left = names_in(set_dir);
        std::erase(left, std::string("AVPDOS32.SIG"));
        const bool to_announce = !left.empty() || completed();

        run_engine();
        EXPECT_TRUE(contents_of(dest_dir) == new_set) << "the new set is whole in use";
        EXPECT_EQ(direct_scan(dest_dir, test_file), 4);
        EXPECT_EQ(direct_scan(dest_dir, update_only), 4);
        EXPECT_TRUE(names_in(set_dir).empty());
        EXPECT_FALSE(file_exists(semaphore));
        EXPECT_EQ(completed(), to_announce) << report();
        expect_no_scratch_left();
    }
    EXPECT_GE(steps, 10) << "every step of the install was met";
}

TEST_F(UpdateInstall, SigningToolKeepsKeysAndPacksOnlyPrograms) {
    EXPECT_EQ(fs::status(maker + "/secret.key").permissions(), fs::perms(0600));
    const std::string secret = read_raw(maker + "/secret.key");
    EXPECT_EQ(sign_update({"keygen", maker + "/secret.key", maker + "/new.pub"}), 1);
    EXPECT_EQ(read_raw(maker + "/secret.key"), secret) << "an existing key is never replaced";
    EXPECT_FALSE(file_exists(maker + "/new.pub"));

    write_raw(maker + "/script", "#!/bin/sh\n");
    EXPECT_EQ(sign_update({"pack", maker + "/secret.key", maker + "/script", set_dir}), 1);
    EXPECT_EQ(sign_update({"pack", program + "/update.pub", maker + "/script", set_dir}), 1)
        << "a public key is no secret key";
    EXPECT_TRUE(names_in(set_dir).empty());
    EXPECT_EQ(sign_update({"sign"}), 2);
}

}  // namespace
}  // namespace engine
