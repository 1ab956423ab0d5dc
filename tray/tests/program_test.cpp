// The built Belvane.exe as a process under the offscreen platform: one copy only, real message
// boxes that do not end it, the POP3 fetcher started again and again without zombies, SIGTERM
// as the session end, and UM_UPDATENOW through the platform's broadcast.
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/lock.h"
#include "platform/messages.h"
#include "platform/net/tests/scripted_http_server.h"
#include "platform/qt/message_boxes.h"
#include "tray/tests/program_dir.h"

namespace tray::testing {
namespace {

namespace fs = std::filesystem;

// A Belvane.exe copied into its own program directory and run as a process; killed at the end
// of its scope unless it has ended.
class RunningTray {
public:
    explicit RunningTray(ProgramDir& p) : p_(p) {
        fs::create_directories(p.path("run"));
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("QT_QPA_PLATFORM", "offscreen");
        // Its registered messages reach no other program, and others' none of it.
        env_.insert("XDG_RUNTIME_DIR", QString::fromStdString(p.path("run")));
    }
    ~RunningTray() {
        for (QProcess* process : {&first_, &second_}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    void set_env(const char* name, const std::string& value) {
        env_.insert(name, QString::fromStdString(value));
    }
    bool start(QProcess& process) {
        if (!p_.exists("Belvane.exe")) p_.install("Belvane.exe");
        process.setProcessEnvironment(env_);
        process.setWorkingDirectory(QString::fromStdString(p_.dir()));
        process.start(QString::fromStdString(p_.path("Belvane.exe")), {});
        return process.waitForStarted();
    }
    bool start() { return start(first_) && wait_until([&] { return holds_lock(); }); }
    bool holds_lock() const { return platform::locked_elsewhere(p_.path("belvane.lck")); }
    bool running() const { return first_.state() == QProcess::Running; }
    qint64 pid() const { return first_.processId(); }
    // Sends SIGTERM; the exit code, or -1 when it did not end normally in time.
    int terminate() { first_.terminate(); return wait_for_end(first_); }
    int wait_for_end(QProcess& process) {
        if (!wait_until([&] { return process.state() == QProcess::NotRunning; })) return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    std::string errors() { return (err_ += first_.readAllStandardError().toStdString()); }

    QProcess first_, second_;

private:
    ProgramDir& p_;
    QProcessEnvironment env_;
    std::string err_;
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The states ('R', 'S', 'Z', ...) of the children of `pid`, one letter each.
std::string child_states(qint64 pid) {
    std::string states;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        qint64 ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid) states += state;
    }
    return states;
}

TEST(TrayProgram, ASecondCopyEndsAtOnceWithoutAWordAndTheFirstRunsOn) {
    ProgramDir p;
    RunningTray tray(p);
    tray.set_env("VARNHOLT_MESSAGEBOX_RECORD", p.path("boxes.txt"));
    ASSERT_TRUE(tray.start());

    ASSERT_TRUE(tray.start(tray.second_));
    EXPECT_EQ(tray.wait_for_end(tray.second_), 0);
    EXPECT_EQ(tray.second_.readAll().toStdString(), "");
    EXPECT_TRUE(platform::qt::read_records(p.path("boxes.txt")).empty());
    EXPECT_FALSE(p.exists("VereDor.log"));

    spin(std::chrono::milliseconds(200));
    EXPECT_TRUE(tray.running());
    EXPECT_TRUE(tray.holds_lock());
    EXPECT_EQ(tray.terminate(), 0);
    EXPECT_FALSE(tray.holds_lock());
}

TEST(TrayProgram, RealBoxesClosedDoNotEndItAndTheFetcherLeavesNoZombies) {
    ProgramDir p;
    p.install("Irvesk.exe");
    p.set_lombrit("Active", "1");
    p.set_lombrit("IrveskdownloadTimer", "1");
    p.set("Config", "DnsProbeHost", "127.0.0.1");  // resolves without a resolver
    fs::create_directory(p.path("VereDor.log"));   // every log line shows "Cannot access VereDOR.log"
    RunningTray tray(p);
    tray.set_env("VARNHOLT_TRAY_CLOSE_BOXES_MS", "100");
    tray.set_env("VARNHOLT_TRAY_POP3_START_MS", "100");
    tray.set_env("VARNHOLT_TRAY_MINUTE_MS", "300");
    ASSERT_TRUE(tray.start());

    ASSERT_TRUE(wait_until([&] {
        return p.starts().size() >= 3 &&
               count(tray.errors(), "closing the box \"Cannot access VereDOR.log\"") >= 3;
    })) << tray.errors();
    EXPECT_TRUE(tray.running());
    for (const auto& start : p.starts())
        EXPECT_EQ(start, (fakes::Start{"Irvesk.exe", p.dir(), {}}));

    // No more starts; the launcher collects every fetcher that ended, so that in the end the
    // tray has no child at all, not even a zombie.
    fs::remove(p.path("Lombrit.dat"));
    EXPECT_TRUE(wait_until([&] { return child_states(tray.pid()).empty(); }))
        << "children left in the states " << child_states(tray.pid());
    EXPECT_TRUE(tray.running());
    EXPECT_EQ(tray.terminate(), 0);
}

TEST(TrayProgram, SigtermEndsTheSessionWithTheStopRequestUnlessTheServiceRuns) {
    for (const char* service : {"0", "1"}) {
        SCOPED_TRACE(std::string("installasntservice ") + service);
        ProgramDir p;
        p.set("General", "installasntservice", service);
        ASSERT_TRUE(p.start_dispatcher());
        RunningTray tray(p);
        ASSERT_TRUE(tray.start());
        EXPECT_EQ(tray.terminate(), 0);
        const bool stops = std::string(service) == "0";
        EXPECT_TRUE(p.wait_for_dispatcher(!stops));
        EXPECT_EQ(p.stop_request(), stops ? "zE" : "");
        EXPECT_FALSE(tray.holds_lock());
    }
}

TEST(TrayProgram, UpdateNowThroughTheBroadcastMakesACheckAtOnce) {
    net::testing::ScriptedHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("/servlets/sendinfo", net::testing::http_answer(200, "OK", "x,5,3,2003,14,7,0"));
    ProgramDir p;
    p.set("Config", "AutomaticDownload", "1");
    p.set("Config", "Lastver", "3/5/2003 14:07:00");
    // The built-in address held in the settings: HTTPHOST is empty.
    p.set("Config", "VersionServiceAddress", "http://127.0.0.1:" + std::to_string(server.port()));
    RunningTray tray(p);
    ASSERT_TRUE(tray.start());
    ASSERT_TRUE(wait_until([&] { return p.log_texts().size() == 1; }));
    EXPECT_EQ(p.log_texts(), std::vector<std::string>{"Anti-virus Version Matches..."});
    ASSERT_EQ(server.requests().size(), 1);

    ScopedEnv runtime("XDG_RUNTIME_DIR", p.path("run"));
    EXPECT_EQ(platform::messages::broadcast("UM_UPDATENOW"), 1);
    ASSERT_TRUE(wait_until([&] { return p.log_texts().size() == 2; }));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].target, "/servlets/sendinfo");
    EXPECT_EQ(tray.terminate(), 0);
}

}  // namespace
}  // namespace tray::testing
