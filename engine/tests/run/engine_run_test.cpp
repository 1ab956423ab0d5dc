// The built engine started as a process from a temporary program directory beside a temporary
// host directory with two queue directories.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "blocking_message.h"
#include "engine/base/product.h"
#include "engine_dirs.h"
#include "engine_process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "test_support.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::BlockingMessage;
using testing::file_exists;
using testing::Finished;
using testing::read_raw;
using testing::write_raw;

// Builds the console banner the engine prints first. An empty version leaves the version word and
// its space out of the first line; the notice, publisher, web site and sales address follow on
// their own lines, and the banner ends with an empty line.
std::string expected_banner(const std::string& version) {
    std::string first = version.empty() ? "Varnholt for Quillet Mail Server. "
                                        : "Varnholt " + version + " for Quillet Mail Server. ";
    return first + std::string(product::kNotice) + "\n" + std::string(product::kPublisher) +
           "\nWeb  : " + std::string(product::kWebSite) + "\nEmail: " +
           std::string(product::kSalesAddress) + "\n\n";
}

class EngineRun : public testing::EngineDirs {
protected:
    EngineRun()
        : EngineDirs(
              {"--version", "3.1", "--domain", "example.org", "--outbound", "mail.example.org"}) {}
    // The registry directory must exist before any run, because start and run hand it to the
    // engine through VARNHOLT_REGISTRY_DIR. CreateProcessNowSem=1 makes PROCNOW.SEM the semaphore
    // a queue pass leaves, as the semaphore cases show.
    void SetUp() override {
        fs::create_directories(registry);
        // Every message is scanned before it goes back: the scripted antivirus engine, clean.
        install_fake("[Fake]\r\nCode=0\r\n");
        set("General", "CreateProcessNowSem", "1");
    }

    // Writes into the host's QUILLET.INI, which the multipop test uses to give the host version.
    void host_ini(const std::string& section, const std::string& key, const std::string& value) {
        ASSERT_TRUE(platform::profile::write(host + "/QUILLET.INI", section, key, value).ok());
    }

    // A claimed message with its lock file, as the host leaves it.
    std::string claim(const std::string& dir, const std::string& name) {
        // A claimed message is an .MS_ file with a recipient header plus an empty .LCK file. The
        // returned path has no extension, so tests append .MS_, .MSG or .LCK themselves.
        write_raw(dir + "/" + name + ".MS_",
                  "X-QLRcpt-To: <joe@example.org>\r\nFrom: a@example.net\r\n\r\nbody\r\n");
        write_raw(dir + "/" + name + ".LCK", "");
        return dir + "/" + name;
    }

    testing::EngineProcess start(const std::vector<std::string>& args = {},
                                 const std::optional<std::string>& input = "",
                                 std::map<std::string, std::string> env = {}) {
        // emplace leaves a registry directory the caller already put in env as it is. start
        // returns the process still running, while run waits for it to finish.
        env.emplace("VARNHOLT_REGISTRY_DIR", registry);
        return testing::EngineProcess(program, args, input, env);
    }
    Finished run(const std::vector<std::string>& args = {},
                 const std::optional<std::string>& input = "",
                 std::map<std::string, std::string> env = {}) {
        env.emplace("VARNHOLT_REGISTRY_DIR", registry);
        return EngineDirs::run(args, input, env);
    }

    std::string registry = root / "registry";
};

// What a blocking message holds once released.
constexpr std::string_view kBlockedMessage = "X-QLRcpt-To: <a@example.org>\r\n\r\nbody\r\n";

TEST_F(EngineRun, MissingSettingsFileEndsWithCodeOne) {
    // The banner is printed before the settings file is checked, and the run ends before any
    // report log is made.
    fs::remove(settings);
    Finished r = run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, expected_banner("1.0.0") + "Missing File: " + settings + "\n");
    EXPECT_FALSE(file_exists(program + "/REPORT.LOG"));
}

TEST_F(EngineRun, BannerCarriesTheVersionCutToFiveCharacters) {
    struct Case {
        std::optional<std::string> version;  // nothing: no Version key
        std::string shown;
    } cases[] = {{"1.0.0", "1.0.0"}, {std::nullopt, ""}, {"2.345678", "2.345"}};
    for (const auto& c : cases) {
        write_raw(program + "/VERINFO.INI",
                  c.version ? "[General]\r\nVersion=" + *c.version + "\r\n" : "[General]\r\n");
        Finished r = run();
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(r.out.starts_with(expected_banner(c.shown))) << r.out;
    }
}

TEST_F(EngineRun, EmptyInputMailDirectoryEndsWithCodeOne) {
    set("General", "InputMailDirectory", "");
    Finished r = run();
    EXPECT_EQ(r.exit_code, 1);
    // An empty directory list ends the run with code 1 and a message naming the settings file.
    EXPECT_TRUE(r.out.ends_with("No valid value in InputMailDirectory Entry of VARNHOLT.INI!\n"))
        << r.out;
}

TEST_F(EngineRun, PassGivesEveryClaimedMessageBackAndSignalsTheHost) {
    std::string first = claim(local_q, "QL1");
    std::string second = claim(remote_q, "QL2");
    write_raw(local_q + "/QL3.MSG", "queued, not claimed");
    Finished r = run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // Each claimed message in both queues is given back as .MSG with its lock file gone, while
    // QL3.MSG, which was never claimed, keeps its bytes.
    for (const auto& m : {first, second}) {
        EXPECT_TRUE(file_exists(m + ".MSG")) << m;
        EXPECT_FALSE(file_exists(m + ".MS_")) << m;
        EXPECT_FALSE(file_exists(m + ".LCK")) << m;
    }
    EXPECT_EQ(read_raw(local_q + "/QL3.MSG"), "queued, not claimed");
    // The engine's own semaphore and the host's PROCNOW.SEM are both left behind, and the .SE_
    // name they are written under first is gone.
    EXPECT_TRUE(file_exists(program + "/VARNHOLT.SEM"));
    EXPECT_TRUE(file_exists(host + "/PROCNOW.SEM"));
    EXPECT_FALSE(file_exists(host + "/PROCNOW.SE_"));
    EXPECT_TRUE(file_exists(program + "/VARNHOLT.LCK")) << "the engine never deletes its lock";

    const std::string log = report();
    EXPECT_NE(log.find("Processing Directory " + local_q + "...\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Processing Directory " + remote_q + "...\r\n"), std::string::npos) << log;
    // A line of 59 dashes separates the entries of the report.
    EXPECT_NE(log.find("\r\n" + std::string(59, '-') + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\r\nProcessing " + first + ".MSG\r\n\r\n"), std::string::npos) << log;
    // The first eight characters of the banner never appear in the report log.
    EXPECT_EQ(log.find(expected_banner("1.0.0").substr(0, 8)), std::string::npos)
        << "the banner reaches the console only";

    struct stat st {};
    ASSERT_EQ(::stat((program + "/TEMP").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter the work directory: mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the work directory is private";
}

TEST_F(EngineRun, QueueRunSemaphoreOnlyAfterClaimedFilesAndNeverOverAnUnconsumedOne) {
    struct Case {
        const char* what;
        bool claimed;
        const char* process_now;
        bool previous_left;  // the host has not consumed the last semaphore
        const char* expected_sem;
        bool expected_pending;  // the .SE_ file stays
    } cases[] = {
        {"claimed, PROCNOW", true, "1", false, "PROCNOW.SEM", false},
        {"claimed, PROCLOC", true, "0", false, "PROCLOC.SEM", false},
        {"nothing claimed", false, "1", false, nullptr, false},
        {"previous not consumed", true, "1", true, "PROCNOW.SEM", true},
    };
    for (const auto& c : cases) {
        // All four semaphore names are cleared before each case, so files left over from the last
        // case never count.
        for (const char* name : {"PROCNOW.SEM", "PROCNOW.SE_", "PROCLOC.SEM", "PROCLOC.SE_"})
            fs::remove(host + "/" + name);
        if (c.claimed) claim(local_q, "QL9");
        if (c.previous_left) write_raw(host + "/PROCNOW.SEM", "left by the last run");
        set("General", "CreateProcessNowSem", c.process_now);

        Finished r = run();
        EXPECT_EQ(r.exit_code, 0) << c.what;
        for (const char* name : {"PROCNOW.SEM", "PROCLOC.SEM"}) {
            // Exactly the case's expected semaphore must exist; a null expected name means neither
            // may.
            bool expected = c.expected_sem && std::string(c.expected_sem) == name;
            EXPECT_EQ(file_exists(host + "/" + name), expected) << c.what << ": " << name;
        }
        // With the last PROCNOW.SEM still in place, the new one stays under .SE_ rather than
        // replacing it, and the old one keeps its contents.
        EXPECT_EQ(file_exists(host + "/PROCNOW.SE_"), c.expected_pending) << c.what;
        if (c.previous_left) {
            EXPECT_EQ(read_raw(host + "/PROCNOW.SEM"), "left by the last run") << c.what;
        }
        // A QL9.MSG left behind would block giving back the next case's claim, as the
        // queued-message test shows.
        fs::remove(local_q + "/QL9.MSG");
    }
}

TEST_F(EngineRun, StopSemaphoreEndsThePassBetweenMessagesAndDirectories) {
    // BlockingMessage holds the engine inside its first message until release. That lets the stop
    // request arrive while a message is in hand.
    BlockingMessage first(local_q + "/QL1.MS_", kBlockedMessage);
    std::string second = claim(local_q, "QL2");
    std::string other_dir = claim(remote_q, "QL3");

    auto engine = start();
    ASSERT_TRUE(first.wait_for_reader()) << "the engine never opened the first message";
    // The stop request is written before release, so the engine sees it only after it has finished
    // QL1.
    write_raw(program + "/EXITSCAN.SEM", "");
    first.release();
    Finished r = engine.wait();

    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(file_exists(local_q + "/QL1.MSG")) << "the message in hand is finished";
    EXPECT_TRUE(file_exists(second + ".MS_")) << "the next message stays claimed";
    EXPECT_TRUE(file_exists(other_dir + ".MS_")) << "the next directory is not scanned";
    EXPECT_EQ(report().find("Processing Directory " + remote_q), std::string::npos);
    EXPECT_FALSE(file_exists(program + "/EXITSCAN.SEM")) << "the engine consumes the stop request";
    // QL1 alone was claimed and given back, which is enough for the host semaphore to be written.
    EXPECT_TRUE(file_exists(host + "/PROCNOW.SEM")) << "a claimed file was found";
}

TEST_F(EngineRun, SecondEngineEndsAtOnceWithTheBannerOnly) {
    BlockingMessage held(local_q + "/QL1.MS_", kBlockedMessage);
    auto first = start();
    ASSERT_TRUE(held.wait_for_reader());

    // While the first engine holds its lock, a second one prints the banner and ends with code 1,
    // touching nothing.
    Finished second = run();
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, expected_banner("1.0.0"));

    held.release();
    EXPECT_EQ(first.wait().exit_code, 0);
    EXPECT_TRUE(file_exists(local_q + "/QL1.MSG"));
}

TEST_F(EngineRun, LockFileThatCannotBeMadeEndsWithTheBannerOnly) {
    // A directory under the lock file's name means the lock cannot be made, so the run ends after
    // the banner and QL1 stays claimed.
    fs::create_directory(program + "/VARNHOLT.LCK");
    claim(local_q, "QL1");
    Finished r = run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, expected_banner("1.0.0"));
    EXPECT_TRUE(file_exists(local_q + "/QL1.MS_")) << "nothing is scanned without the lock";
}

TEST_F(EngineRun, GivingBackNeverReplacesAQueuedMessage) {
    std::string claimed = claim(local_q, "QL1");
    // A queued .MSG of the same name already exists, so the claimed message stays .MS_, the queued
    // one keeps its bytes and the report names the move that failed.
    write_raw(claimed + ".MSG", "another message of that name");
    Finished r = run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_raw(claimed + ".MSG"), "another message of that name");
    EXPECT_TRUE(file_exists(claimed + ".MS_")) << "the claimed message waits for the next run";
    EXPECT_NE(report().find("Unable to Move File " + claimed + ".MS_ to " + claimed + ".MSG"),
              std::string::npos)
        << report();
}

TEST_F(EngineRun, FirstRunTakesLocalDomainAndTheRegistryProxy) {
    ::setenv("VARNHOLT_REGISTRY_DIR", registry.c_str(), 1);
    const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // In the per-protocol list only the http entry counts: it is split at its colon into
    // proxy.example and port 3128, and the ftp entry is passed over.
    ASSERT_TRUE(platform::registry::write_string("HKEY_CURRENT_USER", key, "ProxyServer",
                                                 "ftp=f.example:21;http=proxy.example:3128").ok());
    ASSERT_TRUE(platform::registry::write_dword("HKEY_CURRENT_USER", key, "ProxyEnable", 1).ok());
    ::unsetenv("VARNHOLT_REGISTRY_DIR");
    write_raw(program + "/FIRSTIME.SEM", "");

    Finished r = run();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // The first run consumes FIRSTIME.SEM, takes LocalDomain, turns on the proxy with DownloadType
    // 2, and logs nothing of the import.
    EXPECT_FALSE(file_exists(program + "/FIRSTIME.SEM"));
    EXPECT_EQ(setting("General", "LocalDomain"), "example.org");
    EXPECT_EQ(setting("HTTP", "HTTPProxyServer"), "proxy.example");
    EXPECT_EQ(setting("HTTP", "HTTPProxyPort"), "3128");
    EXPECT_EQ(setting("Config", "ConnectViaProxy"), "1");
    EXPECT_EQ(setting("Config", "DownloadType"), "2");
    EXPECT_EQ(report().find("proxy"), std::string::npos) << "nothing of the import is logged";
}

TEST_F(EngineRun, LogSizeLimitAtStart) {
    // LogFilePath: empty, a directory, or a name that is no directory; the update programs' logs
    // lie in that directory, else in the program directory.
    enum class LogPath { Empty, Directory, NoDirectory };
    // MaxReportSize is in units of 1024 bytes: 100 allows 102400 bytes, so a 102401-byte report
    // moves to .OLD. The update logs, each 102401 bytes, move whenever the limit applies and a
    // report log exists, whatever the report's own size.
    struct Case {
        const char* what;
        const char* max_size;
        std::size_t report_size;
        bool report_renamed;
        bool logs_renamed;
        LogPath log_path = LogPath::Empty;
    } cases[] = {
        {"at the limit", "100", 102400, false, true},
        {"one byte over", "100", 102401, true, true},
        {"zero is no limit", "0", 102401, false, false},
        {"not a number", "lots", 102401, false, false},
        {"no report log", "100", 0, false, false},
        {"LogFilePath names a directory", "100", 102401, true, true, LogPath::Directory},
        {"LogFilePath names no directory", "100", 102401, true, true, LogPath::NoDirectory},
    };
    const std::string log_dir = root / "logs";
    fs::create_directories(log_dir);
    for (const auto& c : cases) {
        const std::string log = program + "/REPORT.LOG";
        // The update logs lie in log_dir only when LogFilePath names an existing directory; an
        // empty path or one that names no directory means the program directory.
        const std::string logs_in = c.log_path == LogPath::Directory ? log_dir : program;
        const std::string update_logs[] = {logs_in + "/Download.log", logs_in + "/VereDor.log"};
        // Clears both directories of every log and its .OLD copy, so each case starts from the
        // same files.
        for (const std::string& dir : {program, log_dir})
            for (const char* name : {"REPORT.LOG", "Download.log", "VereDor.log"})
                for (const char* suffix : {"", ".OLD"}) fs::remove(dir + "/" + name + suffix);
        if (c.report_size) write_raw(log, std::string(c.report_size, 'r'));
        // The 5-byte "older" copy is replaced only when the report is moved, which gives the
        // expected .OLD size below: the report's size or 5.
        write_raw(log + ".OLD", "older");
        for (const std::string& update_log : update_logs) write_raw(update_log, std::string(102401, 'd'));
        set("General", "MaxReportSize", c.max_size);
        set("Config", "LogFilePath",
            c.log_path == LogPath::Empty ? "" : c.log_path == LogPath::Directory ? log_dir
                                                                                 : root / "nowhere");

        Finished r = run();
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_EQ(read_raw(log + ".OLD").size(), c.report_renamed ? c.report_size : 5u) << c.what;
        if (c.report_size) {
            EXPECT_EQ(read_raw(log).starts_with("rrr"), !c.report_renamed) << c.what;
        }
        for (const std::string& update_log : update_logs) {
            EXPECT_EQ(file_exists(update_log + ".OLD"), c.logs_renamed) << c.what << ": " << update_log;
            EXPECT_EQ(file_exists(update_log), !c.logs_renamed) << c.what << ": " << update_log;
        }
    }
}

TEST_F(EngineRun, MailboxModeWaitsForAKey) {
    struct Case {
        const char* what;
        std::optional<std::string> input;  // nothing: a terminal-like input where no key comes
        int exit_code;
    } cases[] = {
        {"no key within the wait means yes", std::nullopt, 0},
        {"end of input means yes", "", 0},
        {"y", "y", 0},
        {"Y", "Y", 0},
        {"n declines", "n", 1},
        {"any other key declines", "x", 1},
    };
    const std::string mailboxes = host + "/Users/";
    fs::create_directories(mailboxes);
    claim(local_q, "QL1");
    for (const auto& c : cases) {
        fs::remove(program + "/REPORT.LOG");
        // A directory on the command line selects mailbox mode, and the key wait is cut to 200 ms
        // so the no-key case ends quickly.
        Finished r = run({mailboxes}, c.input, {{"VARNHOLT_KEY_WAIT_MS", "200"}});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        // The report file's path and the warning to shut the host down come before the Y/N
        // question.
        EXPECT_NE(r.out.find("Report File is " + program + "/REPORT.LOG.\n\n"
                             "Please shutdown QUILLET before scanning User-Mail Directories.\n"
                             "If this is not done, messages could get corrupted!\n"
                             "Continue with scanning (Y/N)?\n"),
                  std::string::npos)
            << c.what << ": " << r.out;
        // Only a refusal ends with "Exiting..." and code 1.
        EXPECT_EQ(r.out.ends_with("\nExiting...\n"), c.exit_code == 1) << c.what << ": " << r.out;
        // The command-line directory is logged in every case, even one the user declines, while
        // the "Report File is" line goes to the console only.
        EXPECT_NE(report().find("Directory specified in commandline is " + mailboxes + "\r\n"),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(report().find("Report File is"), std::string::npos) << "console only";
    }
    // Mailbox mode neither gives back the claimed queue message nor writes a host semaphore.
    EXPECT_TRUE(file_exists(local_q + "/QL1.MS_")) << "mailbox mode leaves the queues alone";
    EXPECT_FALSE(file_exists(host + "/PROCNOW.SEM"));
}

TEST_F(EngineRun, InvalidCommandLineDirectoryFallsBackToTheQueues) {
    std::string claimed = claim(local_q, "QL1");
    // A directory argument that does not exist is logged and the run falls back to the queues, so
    // QL1 is given back.
    Finished r = run({root / "no-such-dir"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(report().find("Invalid Directory in command line:" + (root / "no-such-dir") + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(file_exists(claimed + ".MSG"));
}

TEST_F(EngineRun, WorkDirectoryIsEmptiedAtStart) {
    // Emptying the work directory removes its files and its sub-directories with their contents,
    // but leaves hidden entries such as .hidden.
    fs::create_directories(program + "/TEMP/4711");
    fs::create_directories(program + "/TEMP/.hidden");
    write_raw(program + "/TEMP/123.ATT", "left by an interrupted run");
    write_raw(program + "/TEMP/README", "");
    write_raw(program + "/TEMP/4711/inner", "a link an interrupted re-scan left");
    write_raw(program + "/TEMP/.hidden/inner", "");
    Finished r = run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(file_exists(program + "/TEMP/123.ATT"));
    EXPECT_FALSE(file_exists(program + "/TEMP/README"));
    EXPECT_FALSE(file_exists(program + "/TEMP/4711")) << "a sub-directory goes with its files";
    EXPECT_TRUE(file_exists(program + "/TEMP/.hidden/inner")) << "a hidden one stays";
}

TEST_F(EngineRun, WorkDirectoryThatCannotBeMadeEndsTheRun) {
    // A file standing where TEMP belongs cannot be made a directory. The run ends with code 1,
    // prints the path with the ENOTDIR text, and leaves the file's bytes untouched.
    write_raw(program + "/TEMP", "a file where the work directory belongs");
    Finished r = run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              expected_banner("1.0.0") + program + "/TEMP: " + std::strerror(ENOTDIR) + "\n");
    EXPECT_EQ(read_raw(program + "/TEMP"), "a file where the work directory belongs");
}

TEST_F(EngineRun, ReportDirectoryMustBeADirectory) {
    struct Case {
        const char* what;
        std::string report_dir;
        // The report goes into ReportDirectory only when it names a directory; a file or an empty
        // value means the program directory.
        std::string log;
    } cases[] = {
        {"a directory", root / "logs", root / "logs/REPORT.LOG"},
        {"a file", root / "logs/REPORT.LOG", program + "/REPORT.LOG"},
        {"empty", "", program + "/REPORT.LOG"},
    };
    fs::create_directories(root / "logs");
    for (const auto& c : cases) {
        fs::remove(program + "/REPORT.LOG");
        // A claim in each case gives the run a directory to process, so the "Processing Directory"
        // line is written to the report.
        claim(local_q, "QL1");
        set("General", "ReportDirectory", c.report_dir);
        Finished r = run();
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_NE(read_raw(c.log).find("Processing Directory"), std::string::npos) << c.what;
        // Removes the given-back message so the next case's claim of QL1 is not blocked.
        fs::remove(local_q + "/QL1.MSG");
    }
}

TEST_F(EngineRun, EmptyApppathSkipsTheHostSteps) {
    set("General", "apppath", "");
    write_raw(program + "/FIRSTIME.SEM", "");
    std::string claimed = claim(local_q, "QL1");
    Finished r = run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(file_exists(claimed + ".MSG"));
    for (const char* name : {"/PROCNOW.SE_", "/PROCNOW.SEM", "/PROCLOC.SE_", "/PROCLOC.SEM"}) {
        EXPECT_FALSE(file_exists(host + name)) << name;
        // Without the host directory, a name like "/PROCNOW.SEM" would sit at the filesystem root.
        EXPECT_FALSE(file_exists(name)) << "nothing is written to the root: " << name;
    }
    EXPECT_EQ(platform::profile::read(settings, "General", "LocalDomain"), "");
    EXPECT_TRUE(file_exists(program + "/FIRSTIME.SEM"))
        << "the first run waits for a host directory to take the domain from";
}

TEST_F(EngineRun, HostVersionDecidesTheOneTimeMultipopReset) {
    struct Case {
        const char* version;
        const char* reset_before;
        const char* reset_after;  // [General] Reinitialized_Multipop after the run
    } cases[] = {
        {"3.5", "", "1"},   {"3.6", "0", "1"}, {"4.0", "", "1"},
        {"3.10", "", ""},   // judged by its third character: not 3.5 or later
        {"2.0", "", ""},    {"3.5", "1", "1"},
    };
    for (const auto& c : cases) {
        host_ini("Version", "version", c.version);
        set("General", "Reinitialized_Multipop", c.reset_before);
        Finished r = run();
        EXPECT_EQ(r.exit_code, 0) << c.version;
        EXPECT_EQ(setting("General", "Reinitialized_Multipop"), c.reset_after)
            << "version " << c.version << ", before \"" << c.reset_before << "\"";
    }
}

TEST_F(EngineRun, BlankItemEndsTheDirectoryList) {
    set("General", "InputMailDirectory", local_q + ", ," + remote_q);
    std::string first = claim(local_q, "QL1");
    std::string second = claim(remote_q, "QL2");
    Finished r = run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(file_exists(first + ".MSG"));
    EXPECT_TRUE(file_exists(second + ".MS_"));
}

// Items of InputMailDirectory that name no usable directory are passed over; the next one is
// scanned.
TEST_F(EngineRun, DirectoryItemsThatNameNoDirectoryArePassedOver) {
    // Padding with 'L' brings the path to exactly 200 characters: host, a slash, then 200 minus
    // host's length minus 1 letters.
    const std::string long_dir = host + "/" + std::string(200 - host.size() - 1, 'L');
    ASSERT_EQ(long_dir.size(), 200u);
    fs::create_directories(long_dir);
    struct Case {
        const char* what;
        std::string item;
    } cases[] = {
        {"missing directory", root / "no-such-queue"},
        {"a file", local_q + "/QL7.MSG"},
        {"longer than 199 characters", long_dir},
    };
    for (const auto& c : cases) {
        write_raw(local_q + "/QL7.MSG", "a queued file");
        // QL8 lies in the long directory, which is scanned in no case: it is either passed over or
        // not in the list at all, so QL8 stays claimed.
        claim(long_dir, "QL8");
        std::string claimed = claim(remote_q, "QL9");
        set("General", "InputMailDirectory", c.item + "," + remote_q);
        fs::remove(program + "/REPORT.LOG");

        Finished r = run();
        EXPECT_EQ(r.exit_code, 0) << c.what;
        EXPECT_TRUE(file_exists(claimed + ".MSG")) << c.what << ": the next item is scanned";
        // An item passed over gets no "Processing Directory" line in the report.
        EXPECT_EQ(report().find("Processing Directory " + c.item), std::string::npos) << c.what;
        EXPECT_TRUE(file_exists(long_dir + "/QL8.MS_")) << c.what;
        fs::remove(claimed + ".MSG");
    }
}

}  // namespace
}  // namespace engine
