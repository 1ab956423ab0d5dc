// The built Quadrel.exe as a process: the lock, the command-line modes and the set-up's files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDeadlineTimer>
#include <QThread>
#include <filesystem>
#include <functional>

#include "console/tests/console_dir.h"
#include "platform/lock.h"

namespace console::testing {
namespace {

namespace fs = std::filesystem;
using platform::qt::Button;
using platform::qt::Icon;
using platform::qt::RecordedBox;

const OpenFileRequest kHostDialog{"Select QUILLET.INI", "Quillet.ini", "Quillet.ini|quillet.ini"};

RecordedBox setup_box(const char* text) {
    return {{Icon::Error, "Varnholt Setup", text, Button::Ok}, Button::Ok};
}
const RecordedBox kNoHostFile = setup_box("Setup Cannot Find QUILLET.INI! ");
const RecordedBox kSetupFailed = setup_box("Setup Cannot Find QUILLET.INI!");

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct Snapshot {
    std::string bytes;
    fs::file_time_type time;
    static Snapshot of(const std::string& path) {
        return {read_file(path), fs::last_write_time(path)};
    }
};

// Installs with the program set-up, as a calling program does.
void install(const ConsoleDir& c) {
    const RunResult r = c.run({"apppath=" + c.host()});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exit_code, 0) << r.errors;
}

void expect_no_window(const ConsoleDir& c) {
    EXPECT_EQ(c.windows(), std::vector<std::string>{});
    EXPECT_EQ(c.boxes(), std::vector<RecordedBox>{});
    EXPECT_EQ(c.dialogs(), std::vector<OpenFileRequest>{});
}

TEST(ConsoleProgram, ProgramSetupWritesTheSettingsTheHookAndTheDispatcherEntry) {
    ConsoleDir c;
    const RunResult r = c.run({"APPPATH=" + c.host()});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    expect_no_window(c);
    EXPECT_EQ(read_file(c.settings()), c.expected("VARNHOLT.INI"));
    EXPECT_EQ(mode_of(c.settings()), 0600u);
    EXPECT_EQ(read_file(c.host_settings()), c.expected("QUILLET.INI.expected"));
    EXPECT_EQ(read_file(c.prog_path("tesmurak.ini")),
              "[Varnholt]\r\nProgram=" + c.prog() + "/Varnholt.exe\r\n");
    // Only the interactive set-up backs up the host's file and signals the host.
    EXPECT_FALSE(file_exists(c.host_path("QUILLET.bak")));
    EXPECT_FALSE(file_exists(c.host_path("Applynow.sem")));
}

TEST(ConsoleProgram, ASecondSetupChangesNothing) {
    ConsoleDir c;
    install(c);
    const std::string files[] = {c.settings(), c.host_settings(), c.prog_path("tesmurak.ini")};
    std::vector<Snapshot> before;
    for (const auto& f : files)
        before.push_back(Snapshot::of(f));
    QThread::msleep(20);  // a rewrite would show in the modification time
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"apppath=" + c.host()}, {"/a"}}) {
        SCOPED_TRACE(args.front());
        ASSERT_EQ(c.run(args).exit_code, 0);
        for (std::size_t i = 0; i < std::size(files); ++i) {
            EXPECT_EQ(read_file(files[i]), before[i].bytes) << files[i];
            EXPECT_EQ(fs::last_write_time(files[i]), before[i].time) << files[i];
        }
    }
}

TEST(ConsoleProgram, AfterAnAdministratorsEditOnlyTheKeysWrittenAlwaysChange) {
    ConsoleDir c;
    install(c);
    c.set(c.settings(), "General", "ScanType", "1");
    c.set(c.settings(), "General", "AdminEMailID", "postmaster@example.com");
    c.set(c.settings(), "Config", "DownloadType", "3");
    const std::string edited = read_file(c.settings());
    const std::string host_before = read_file(c.host_settings());

    c.set(c.settings(), "General", "EnableTips", "");
    c.set(c.settings(), "General", "MaxReportSize", "   ");
    c.set(c.settings(), "Config", "HTTPHost", "http://elsewhere.example/sendinfo");
    c.set(c.settings(), "Config", "DestDir", "/elsewhere/AVPLite");
    c.set(c.settings(), "Config", "TempDir", "/elsewhere/FTPTemp");
    c.set(c.host_settings(), "Prepost", "LocalWait", "0");
    c.set(c.host_settings(), "Prepost", "LocalProcess", "/elsewhere/hook.exe");
    ASSERT_EQ(c.run({"/a"}).exit_code, 0);
    EXPECT_EQ(read_file(c.settings()), edited);
    EXPECT_EQ(read_file(c.host_settings()), host_before);
}

TEST(ConsoleProgram, SetupCreatesTheDirectoriesItNamesAndSaysWhichItCouldNot) {
    ConsoleDir c;
    install(c);
    for (const char* dir : {"FTPTemp", "log", "Quarant"})
        EXPECT_TRUE(fs::is_directory(c.prog_path(dir))) << dir;

    // An administrator's own directories are created in their turn; one whose parent is
    // missing is named in the set-up's warning, and the rest of the set-up stands.
    const std::string own = c.root() + "/quarantine of the admin";
    const std::string orphan = c.root() + "/no such parent/logs";
    c.set(c.settings(), "General", "QuarantineDirectory", own);
    c.set(c.settings(), "General", "ReportDirectory", orphan);
    const RunResult r = c.run({"/a"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_TRUE(fs::is_directory(own));
    EXPECT_FALSE(fs::exists(orphan));
    const std::vector<RecordedBox> boxes = c.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].box.title, "Varnholt Setup");
    EXPECT_EQ(boxes[0].box.icon, platform::qt::Icon::Warning);
    EXPECT_NE(boxes[0].box.text.find(orphan), std::string::npos) << boxes[0].box.text;
    EXPECT_EQ(boxes[0].box.text.find(own), std::string::npos) << boxes[0].box.text;
}

TEST(ConsoleProgram, ApppathNamingNoHostEndsWithItsReasonAndNothingChanged) {
    const struct {
        const char* name;
        bool installed;  // a settings file whose stored host is valid
    } cases[] = {{"a fresh program directory", false}, {"an installed one", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleDir c;
        if (k.installed) {
            ASSERT_EQ(c.run({"apppath=" + c.host()}).exit_code, 0);
        }
        const bool had_settings = file_exists(c.settings());
        const std::string settings = had_settings ? read_file(c.settings()) : "";
        const std::string host_before = read_file(c.host_settings());
        const RunResult r = c.run({"apppath=/nonexistent/host"});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.errors.find("/nonexistent/host holds no QUILLET.INI"), std::string::npos)
            << r.errors;
        EXPECT_TRUE(c.windows().empty());
        EXPECT_TRUE(c.dialogs().empty());
        EXPECT_TRUE(c.boxes().empty());
        EXPECT_EQ(file_exists(c.settings()), had_settings);
        if (had_settings) {
            EXPECT_EQ(read_file(c.settings()), settings);
        }
        EXPECT_EQ(read_file(c.host_settings()), host_before);
    }
}

TEST(ConsoleProgram, HostsWithoutVersionOrQueues) {
    const struct {
        const char* name;
        std::function<void(const ConsoleDir&)> edit;
        const char* local_wait;
        std::optional<std::string> input;  // with @HOSTDIR@
    } cases[] = {
        {"no version",
         [](const ConsoleDir& c) { c.set(c.host_settings(), "Version", "Version", std::nullopt); },
         "0", "@HOSTDIR@/LocalQ,@HOSTDIR@/RemoteQ"},
        {"version 10.0",
         [](const ConsoleDir& c) { c.set(c.host_settings(), "Version", "Version", "10.0"); }, "0",
         "@HOSTDIR@/LocalQ,@HOSTDIR@/RemoteQ"},
        {"no local queue",
         [](const ConsoleDir& c) {
             c.set(c.host_settings(), "Directories", "LocalQ", std::nullopt);
         },
         "-1", std::nullopt},
        {"empty remote queue",
         [](const ConsoleDir& c) { c.set(c.host_settings(), "Directories", "RemoteQ", ""); }, "-1",
         "@HOSTDIR@/LocalQ"},
        {"queues without separators",
         [](const ConsoleDir& c) {
             c.set(c.host_settings(), "Directories", "LocalQ", c.host() + "/in");
             c.set(c.host_settings(), "Directories", "RemoteQ", c.host() + "/out");
         },
         "-1", "@HOSTDIR@/in,@HOSTDIR@/out"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleDir c;
        k.edit(c);
        install(c);
        EXPECT_EQ(c.get(c.host_settings(), "Prepost", "LocalWait"), k.local_wait);
        const auto input = c.get(c.settings(), "General", "InputMailDirectory");
        if (k.input)
            EXPECT_EQ(input, replace_all(*k.input, "@HOSTDIR@", c.host()));
        else
            EXPECT_FALSE(input) << *input;
    }
}

TEST(ConsoleProgram, ProgramSetupTakesTheHostDirectoryAbsolute) {
    for (const char* arg : {"apppath=host", "apppath=./host/", "apppath=../prog/../host//"}) {
        SCOPED_TRACE(arg);
        ConsoleDir c;
        const std::string cwd =
            std::string(arg).find("..") != std::string::npos ? c.prog() : c.root();
        const RunResult r = c.run({arg}, cwd);
        ASSERT_EQ(r.exit_code, 0) << r.errors;
        expect_no_window(c);
        EXPECT_EQ(c.get(c.settings(), "General", "Apppath"), c.host());
    }
}

TEST(ConsoleProgram, ProgramSetupReplacesAStaleHostDirectory) {
    ConsoleDir c;
    install(c);
    c.set(c.settings(), "General", "ScanType", "1");
    const std::string moved = c.make_host("moved");
    fs::remove(c.host_settings());
    ASSERT_EQ(c.run({"apppath=" + moved}).exit_code, 0);
    expect_no_window(c);
    EXPECT_EQ(c.get(c.settings(), "General", "Apppath"), moved);
    EXPECT_EQ(c.get(c.settings(), "General", "InputMailDirectory"),
              moved + "/LocalQ," + moved + "/RemoteQ");
    EXPECT_EQ(c.get(c.settings(), "General", "ScanType"), "1");
}

// The other programs resolve names without case and may have written VARNHOLT.INI first.
TEST(ConsoleProgram, ASettingsFileSpelledInAnotherCaseIsTheOneCompleted) {
    ConsoleDir c;
    write_file(c.prog_path("VARNHOLT.INI"), "[General]\r\nScanType=1\r\n");
    install(c);
    EXPECT_FALSE(file_exists(c.settings()));
    EXPECT_EQ(c.get(c.prog_path("VARNHOLT.INI"), "General", "ScanType"), "1");
    EXPECT_EQ(c.get(c.prog_path("VARNHOLT.INI"), "ZipUnzip", "SelfExtracting"), "0");
}

TEST(ConsoleProgram, AFailedProgramSetupEndsWithExitCodeOne) {
    const struct {
        const char* name;
        const char* directory;  // made in place of a file of the program directory
        const char* says;       // on the standard error
    } cases[] = {
        {"dispatcher entry cannot be written", "tesmurak.ini", "set-up failed"},
        {"settings file cannot be read", "varnholt.ini", "The settings file cannot be read"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleDir c;
        fs::create_directory(c.prog_path(k.directory));
        const RunResult r = c.run({"apppath=" + c.host()});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.errors.find(k.says), std::string::npos) << r.errors;
        expect_no_window(c);
    }
}

TEST(ConsoleProgram, CommandLinesThatEndWithoutAnyWindow) {
    const std::vector<std::string> lines[] = {{"/L"},      {"/A"},     {"apppath="},
                                              {"/a", "x"}, {"/setup"}, {"/l "}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.front());
        ConsoleDir c;
        const RunResult r = c.run(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 0);
        expect_no_window(c);
        EXPECT_FALSE(file_exists(c.settings()));
        EXPECT_FALSE(file_exists(c.prog_path("tesmurak.ini")));
        EXPECT_EQ(read_file(c.host_settings()), c.expected("QUILLET.INI"));
    }
}

TEST(ConsoleProgram, SplashOnly) {
    ConsoleDir c;
    const RunResult r = c.run({"/l"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(c.windows(), std::vector<std::string>{"frmSplash"});
    EXPECT_TRUE(c.boxes().empty());
    EXPECT_TRUE(c.dialogs().empty());
    EXPECT_FALSE(file_exists(c.settings()));
}

TEST(ConsoleProgram, ASecondConsoleSaysSoAndEnds) {
    for (const char* arg : {"", "/l", "/a", "apppath=HOST"}) {
        SCOPED_TRACE(arg);
        ConsoleDir c;
        auto held = platform::LockFile::acquire(c.prog_path("quadrel.lck"));
        ASSERT_TRUE(held) << held.error().text;
        const std::string line = replace_all(arg, "HOST", c.host());
        const RunResult r = c.run(line.empty() ? std::vector<std::string>{} : std::vector{line});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(
            c.boxes(),
            (std::vector<RecordedBox>{
                {{Icon::Warning, "Quadrel", "Quadrel Already Running!", Button::Ok}, Button::Ok}}));
        EXPECT_TRUE(c.windows().empty());
        EXPECT_TRUE(c.dialogs().empty());
        EXPECT_FALSE(file_exists(c.settings()));
    }
}

TEST(ConsoleProgram, ALockLeftByAnEndedConsoleDoesNotBlock) {
    ConsoleDir c;
    write_file(c.prog_path("quadrel.lck"), "");
    ASSERT_EQ(c.run({"apppath=" + c.host()}).exit_code, 0);
    EXPECT_TRUE(file_exists(c.settings()));
    EXPECT_TRUE(file_exists(c.prog_path("quadrel.lck")));
}

// The interactive set-up: the splash, the dialog, the backup, the semaphore and the set-up.
struct InteractiveCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(ConsoleDir&)> prepare;  // also answers the dialog
};

TEST(ConsoleProgram, InteractiveSetupLeavesBackupSemaphoreAndSettings) {
    const InteractiveCase cases[] = {
        {"first start", {}, [](ConsoleDir& c) { c.answer_dialogs({c.host_settings()}); }},
        {"/a, host file chosen in lower case",
         {"/a"},
         [](ConsoleDir& c) { c.answer_dialogs({c.host() + "/quillet.ini"}); }},
        {"an older backup is replaced",
         {"/a"},
         [](ConsoleDir& c) {
             write_file(c.host_path("QUILLET.bak"), "old backup");
             write_file(c.host_path("Applynow.sem"), "left over");
             c.answer_dialogs({c.host_settings()});
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleDir c;
        k.prepare(c);
        const std::string original = read_file(c.host_settings());
        const RunResult r = c.run(k.args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 0) << r.errors;
        EXPECT_EQ(c.windows(), std::vector<std::string>{"frmSplash"});
        EXPECT_EQ(c.dialogs(), std::vector<OpenFileRequest>{kHostDialog});
        EXPECT_TRUE(c.boxes().empty());
        EXPECT_EQ(read_file(c.host_path("QUILLET.bak")), original);
        EXPECT_EQ(mode_of(c.host_path("QUILLET.bak")), mode_of(c.host_settings()));
        EXPECT_TRUE(file_exists(c.host_path("Applynow.sem")));
        EXPECT_EQ(read_file(c.host_path("Applynow.sem")), "");
        EXPECT_EQ(read_file(c.settings()), c.expected("VARNHOLT.INI"));
        EXPECT_EQ(read_file(c.host_settings()), c.expected("QUILLET.INI.expected"));
    }
}

// A stored host directory whose settings file is gone: the dialog comes up again, and the
// chosen host replaces Apppath and InputMailDirectory while the other settings stay.
TEST(ConsoleProgram, AStaleHostDirectoryLeadsIntoTheInteractiveSetup) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/a"}}) {
        SCOPED_TRACE(args.empty() ? "normal start" : args.front());
        ConsoleDir c;
        install(c);
        c.set(c.settings(), "General", "ScanType", "1");
        c.set(c.settings(), "General", "DisplaySplash", "0");
        const std::string moved = c.make_host("moved");
        fs::remove(c.host_settings());
        c.answer_dialogs({moved + "/QUILLET.INI"});
        const RunResult r = c.run(args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 0) << r.errors;
        EXPECT_EQ(c.windows(), std::vector<std::string>{"frmSplash"});
        EXPECT_EQ(c.dialogs(), std::vector<OpenFileRequest>{kHostDialog});
        EXPECT_EQ(c.get(c.settings(), "General", "Apppath"), moved);
        EXPECT_EQ(c.get(c.settings(), "General", "InputMailDirectory"),
                  moved + "/LocalQ," + moved + "/RemoteQ");
        EXPECT_EQ(c.get(c.settings(), "General", "ScanType"), "1");
        EXPECT_EQ(c.get(c.settings(), "General", "DisplaySplash"), "0");
        EXPECT_TRUE(file_exists(moved + "/QUILLET.bak"));
        EXPECT_TRUE(file_exists(moved + "/Applynow.sem"));
        EXPECT_FALSE(file_exists("/Quillet.ini"));
    }
}

TEST(ConsoleProgram, InteractiveSetupFailures) {
    const struct {
        const char* name;
        std::function<void(ConsoleDir&)> prepare;
        RecordedBox box;
    } cases[] = {
        {"cancelled", [](ConsoleDir& c) { c.answer_dialogs({""}); }, kNoHostFile},
        {"no answer scripted", [](ConsoleDir&) {}, kNoHostFile},
        {"missing file", [](ConsoleDir& c) { c.answer_dialogs({c.host_path("gone/QUILLET.INI")}); },
         kNoHostFile},
        {"another file",
         [](ConsoleDir& c) {
             write_file(c.host_path("other.ini"), "[Version]\r\nVersion=3.1\r\n");
             c.answer_dialogs({c.host_path("other.ini")});
         },
         kNoHostFile},
        {"a directory of that name",
         [](ConsoleDir& c) {
             fs::create_directory(c.host_path("sub"));
             fs::create_directory(c.host_path("sub/quillet.ini"));
             c.answer_dialogs({c.host_path("sub/quillet.ini")});
         },
         kNoHostFile},
        {"backup cannot be written",
         [](ConsoleDir& c) {
             fs::create_directory(c.host_path("QUILLET.bak"));
             write_file(c.host_path("QUILLET.bak/keep"), "");
             c.answer_dialogs({c.host_settings()});
         },
         kSetupFailed},
        {"semaphore cannot be created",
         [](ConsoleDir& c) {
             fs::create_directory(c.host_path("Applynow.sem"));
             write_file(c.host_path("Applynow.sem/keep"), "");
             c.answer_dialogs({c.host_settings()});
         },
         kSetupFailed},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ConsoleDir c;
        k.prepare(c);
        const RunResult r = c.run({"/a"});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(c.windows(), std::vector<std::string>{"frmSplash"});
        EXPECT_EQ(c.dialogs(), std::vector<OpenFileRequest>{kHostDialog});
        EXPECT_EQ(c.boxes(), std::vector<RecordedBox>{k.box});
        // The set-up never ran.
        EXPECT_FALSE(file_exists(c.settings()));
        EXPECT_EQ(read_file(c.host_settings()), c.expected("QUILLET.INI"));
    }
}

TEST(ConsoleProgram, SilentRepeatAddsWhatIsMissingWithoutADialog) {
    ConsoleDir c;
    install(c);
    const std::string installed = read_file(c.settings());
    c.set(c.settings(), "Config", "VersionRequestTime", std::nullopt);
    c.set(c.settings(), "ZipUnzip", "CompressionMethod", "");
    c.answer_dialogs({c.host_settings()});
    const RunResult r = c.run({"/a"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(c.windows(), std::vector<std::string>{"frmSplash"});
    EXPECT_TRUE(c.dialogs().empty());
    EXPECT_TRUE(c.boxes().empty());
    EXPECT_EQ(c.get(c.settings(), "Config", "VersionRequestTime"), "1440");
    EXPECT_EQ(c.get(c.settings(), "ZipUnzip", "CompressionMethod"), "9");
    EXPECT_EQ(c.get(c.settings(), "General", "Apppath"), c.host());
    EXPECT_FALSE(file_exists(c.host_path("QUILLET.bak")));
    EXPECT_FALSE(file_exists(c.host_path("Applynow.sem")));
}

bool wait_for(const std::function<bool()>& done) {
    QDeadlineTimer until(60000);
    while (!done() && !until.hasExpired())
        QThread::msleep(10);
    return done();
}

TEST(ConsoleProgram, NormalStartShowsTheMainWindowAndHoldsTheLock) {
    const struct {
        std::optional<std::string> splash;
        std::vector<std::string> windows;
    } cases[] = {
        {"1", {"frmSplash", "mainmenu"}},   {"0", {"mainmenu"}},  {std::nullopt, {"mainmenu"}},
        {" 1 ", {"frmSplash", "mainmenu"}}, {"01", {"mainmenu"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.splash.value_or("missing"));
        ConsoleDir c;
        install(c);
        c.set(c.settings(), "General", "DisplaySplash", k.splash);
        auto first = c.start({});
        ASSERT_TRUE(first->waitForStarted());
        ASSERT_TRUE(wait_for([&] {
            return !c.windows().empty() && c.windows().back() == "mainmenu";
        })) << "windows: "
            << c.windows().size();
        EXPECT_EQ(c.windows(), k.windows);

        const RunResult second = c.run({});
        EXPECT_EQ(second.exit_code, 1);
        EXPECT_EQ(c.boxes().size(), 1u);
        EXPECT_EQ(c.windows(), k.windows);
        EXPECT_EQ(first->state(), QProcess::Running);

        first->terminate();
        EXPECT_TRUE(first->waitForFinished(static_cast<int>(kRunLimit.count())));
    }
}

}  // namespace
}  // namespace console::testing
