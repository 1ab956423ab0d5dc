// Processes: command-line splitting, and real programs started, waited for (also with a limit),
// polled, reaped and killed with their process group.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <optional>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::run_and_wait;
using platform::start_process;

namespace {

std::string join(const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + ("<" + v[i] + ">");
    return out + "]";
}

TEST(SplitCommandLine, WindowsRuntimeRules) {
    struct Case {
        const char* line;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"a b  c", {"a", "b", "c"}},
        {"a\tb\t", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"a\"\"b\"", {"a\"b"}},                 // "" inside quotes: a literal quote
        {"\"a\"\"\"\"b\"", {"a\"\"b"}},
        {"a\\\\b", {"a\\\\b"}},                   // backslashes not before a quote stay
        {"a\\", {"a\\"}},
        {"a\\\"b", {"a\"b"}},                     // 2n+1 backslashes: n and a literal quote
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},             // 2n backslashes: n and the quote toggles
        {"\"a\\\\\" b", {"a\\", "b"}},
        {"\"unterminated b", {"unterminated b"}},
        {"\"C:\\Program Files\\x.exe\" /a", {"C:\\Program Files\\x.exe", "/a"}},
        {"send a@x.org b@y.org \"Re: \\\"hi\\\" there\" body.txt",
         {"send", "a@x.org", "b@y.org", "Re: \"hi\" there", "body.txt"}},
    };
    for (const Case& c : cases) {
        auto got = platform::split_command_line(c.line);
        EXPECT_EQ(got, c.expected) << "line: " << c.line << "\nexpected: " << join(c.expected)
                                   << "\nactual:   " << join(got);
    }
}

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vh-proc-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string script(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all) {
        std::string p = path(name);
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, perms);
        return p;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    fs::path dir_;
};

TEST_F(ProcessTest, ExitCodesAndSignals) {
    struct Case {
        const char* body;
        int expected;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(run_and_wait({"/bin/sh", "-c", c.body}, {}, &error), c.expected) << c.body << " " << error;
    }
}

// 137 from exit() and 137 from SIGKILL read alike as codes; only the signal tells them apart.
TEST_F(ProcessTest, TheSignalThatEndedAChildIsToldApartFromItsExitCode) {
    struct Case {
        const char* body;
        std::optional<int> signal;
    } cases[] = {{"exit 137", std::nullopt}, {"kill -KILL $$", SIGKILL}, {"exit 0", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto child = start_process({"/bin/sh", "-c", c.body});
        ASSERT_TRUE(child);
        child->wait();
        EXPECT_EQ(child->end_signal(), c.signal);
    }
}

// With SIGCHLD ignored a child's end cannot be waited for: the start is refused and says why.
TEST_F(ProcessTest, StartIsRefusedWhileSigchldIsIgnored) {
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    auto child = start_process({"/bin/sh", "-c", "exit 0"});
    ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
    ASSERT_FALSE(child);
    EXPECT_NE(child.error().text.find("SIGCHLD is ignored"), std::string::npos)
        << child.error().text;
}

// An output of ours whose reader has gone (a pipe closed at its other end) or that is closed
// reaches the child as the null device: its lines go nowhere instead of ending it by SIGPIPE.
TEST_F(ProcessTest, AChildWritesToAnOutputOfOursThatHasGoneWithoutDying) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "standard output closed" : "standard output a broken pipe");
        const int kept = ::dup(STDOUT_FILENO);
        ASSERT_GE(kept, 0);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        if (closed) ::close(STDOUT_FILENO);
        std::string error;
        const int code = run_and_wait({"/bin/sh", "-c", "echo line; echo more >&2"}, {}, &error);
        ::dup2(kept, STDOUT_FILENO);
        ::close(kept);
        EXPECT_EQ(code, 0) << error;
    }
}

// Whatever our standard input is (here a pipe held open that never speaks), a child reads the
// null device there: a program that reads its input to the end goes on at once.
TEST_F(ProcessTest, AChildReadsTheNullDeviceAsItsStandardInput) {
    const int kept = ::dup(STDIN_FILENO);
    ASSERT_GE(kept, 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
    auto child = start_process({"/bin/sh", "-c", "cat > \"$0\"; test ! -s \"$0\"", path("read")});
    ::dup2(kept, STDIN_FILENO);
    ::close(kept);
    ASSERT_TRUE(child) << child.error().text;
    // A bound only a child that waits on the silent pipe reaches.
    const std::optional<int> code = child->wait_for(std::chrono::seconds(60));
    if (!code) child->kill_group();
    ::close(ends[1]);
    EXPECT_EQ(code, std::optional<int>(0)) << "the child waited on our standard input";
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchanged) {
    std::string prog = script("args.sh", "for a in \"$@\"; do printf '<%s>' \"$a\"; done > \"$0.out\"");
    std::vector<std::string> argv = {prog, "a b", "", "$(touch x)", "\"q\"", "*", ";"};
    ASSERT_EQ(run_and_wait(argv), 0);
    EXPECT_EQ(read("args.sh.out"), "<a b><><$(touch x)><\"q\"><*><;>");
    EXPECT_FALSE(fs::exists(path("x")));
}

TEST_F(ProcessTest, ProgramsThatCannotStartGiveMinusOneAndTheReason) {
    fs::create_directory(path("adir"));
    script("noexec.sh", "exit 0", fs::perms::owner_read | fs::perms::owner_write);
    script("ok.sh", "exit 0");
    struct Case {
        std::vector<std::string> argv;
        std::string working_directory;
        const char* reason;
    } cases[] = {
        {{path("missing.exe")}, "", "No such file or directory"},
        {{path("noexec.sh")}, "", "Permission denied"},
        {{path("adir")}, "", "Permission denied"},
        {{path("ok.sh")}, path("no-such-dir"), "No such file or directory"},
        {{"relative-missing"}, "", "No such file or directory"},
        {{}, "", "Invalid argument"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::string what = c.argv.empty() ? "(empty)" : c.argv[0];
        EXPECT_EQ(run_and_wait(c.argv, {c.working_directory}, &error), -1) << what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << what << ": " << error;
    }
}

TEST_F(ProcessTest, WorkingDirectoryAndRelativeProgram) {
    fs::create_directory(path("work"));
    script("where.sh", "pwd > where.out");
    // A relative program names a file of the caller's directory, even when the child changes
    // into another one.
    fs::path saved = fs::current_path();
    fs::current_path(dir_);
    int code = run_and_wait({"./where.sh"}, {path("work")});
    fs::current_path(saved);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(read("work/where.out"), fs::canonical(path("work")).string() + "\n");
}

TEST_F(ProcessTest, ProgramNameResolvedWithoutCase) {
    script("Garnofel.exe", "echo started > \"$(dirname \"$0\")/mailed\"");
    EXPECT_EQ(run_and_wait({path("GARNOFEL.EXE")}), 0);
    EXPECT_TRUE(fs::exists(path("mailed")));
}

TEST_F(ProcessTest, ChildGetsNoDescriptorOfOurs) {
    // A descriptor opened without O_CLOEXEC, as a careless library might.
    constexpr int kStray = 57;
    int fd = ::open(path("held").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, kStray), kStray);
    ::close(fd);
    std::string prog = script("fds.sh", "ls /proc/$$/fd > \"$0.out\"");
    int code = run_and_wait({prog});
    ::close(kStray);
    ASSERT_EQ(code, 0);
    std::istringstream listed(read("fds.sh.out"));
    for (std::string n; listed >> n;) EXPECT_NE(n, std::to_string(kStray)) << "descriptor leaked";
}

// The file the child creates is there once the program runs, not held open by it, and left by
// no start that failed; whatever stands at its path already refuses the start, untouched.
TEST_F(ProcessTest, CreatedFileExistsOnlyOnceTheProgramRuns) {
    fs::create_directory(path("work"));
    // The program notes whether the file is there and every descriptor it holds.
    const std::string seen = path("seen");
    const std::string runs_script = script(
        "runs.sh", "{ if [ -f \"$1\" ]; then echo present; else echo absent; fi\n"
                   "  for fd in /proc/$$/fd/*; do readlink \"$fd\" || :; done; } > '" + seen + "'");
    const std::string no_interpreter = path("nointerp.sh");
    std::ofstream(no_interpreter) << "#!/no/such/interpreter\nexit 0\n";
    fs::permissions(no_interpreter, fs::perms::owner_all);
    enum class Planted { nothing, file, dangling_link, directory };
    struct Case {
        const char* what;
        std::string program;
        std::string created;  // relative names mean the caller's directory
        std::string working_directory;
        Planted planted;
        bool starts;
    } cases[] = {
        {"the program runs", runs_script, path("mark"), "", Planted::nothing, true},
        {"relative, in another working directory", runs_script, "mark", path("work"),
         Planted::nothing, true},
        {"the exec fails (no interpreter)", no_interpreter, path("mark"), "", Planted::nothing,
         false},
        {"no program", path("missing.exe"), path("mark"), "", Planted::nothing, false},
        {"no working directory", runs_script, path("mark"), path("no-such-dir"),
         Planted::nothing, false},
        {"a file there already", runs_script, path("mark"), "", Planted::file, false},
        {"a dangling link there", runs_script, path("mark"), "", Planted::dangling_link, false},
        {"a directory there", runs_script, path("mark"), "", Planted::directory, false},
    };
    const fs::path saved = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mark = path("mark");
        fs::remove_all(mark);
        fs::remove(seen);
        fs::remove(path("target"));
        if (c.planted == Planted::file) std::ofstream(mark) << "someone's";
        if (c.planted == Planted::dangling_link) fs::create_symlink(path("target"), mark);
        if (c.planted == Planted::directory) fs::create_directory(mark);
        const auto planted_type = fs::symlink_status(mark).type();

        platform::StartOptions options;
        options.working_directory = c.working_directory;
        options.created_file = c.created;
        fs::current_path(dir_);
        auto child = start_process({c.program, mark}, options);
        fs::current_path(saved);
        ASSERT_EQ(child.ok(), c.starts) << (child ? "started" : child.error().text);
        if (!c.starts) {
            EXPECT_EQ(fs::symlink_status(mark).type(), planted_type) << child.error().text;
            EXPECT_FALSE(fs::exists(seen)) << "the program ran";
            EXPECT_FALSE(fs::exists(path("target")));
            if (c.planted == Planted::file) {
                EXPECT_EQ(read("mark"), "someone's");
            }
            if (c.planted != Planted::nothing) {
                EXPECT_NE(child.error().text.find(mark + " exists already"), std::string::npos)
                    << child.error().text;
            }
            continue;
        }
        ASSERT_EQ(child->wait(), 0);
        EXPECT_EQ(fs::status(mark).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(fs::file_size(mark), 0u);
        EXPECT_FALSE(fs::exists(path("work/mark"))) << "made in the working directory";
        std::istringstream lines(read("seen"));
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, "present") << "the file was not there when the program ran";
        const std::string held = fs::canonical(mark).string();
        while (std::getline(lines, line)) EXPECT_NE(line, held) << "the program holds the file";
    }
}

// A bound for events that come at once on any machine; only a hang runs into it.
constexpr auto kGenerous = std::chrono::seconds(60);

// Waits, up to kGenerous, until `done` holds.
template <class Condition>
bool eventually(Condition done) {
    const auto until = std::chrono::steady_clock::now() + kGenerous;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(ProcessTest, PollAndWaitReportTheEnd) {
    auto child = start_process({"/bin/sleep", "30"});
    ASSERT_TRUE(child.ok()) << child.error().text;
    EXPECT_EQ(child->poll(), std::nullopt);
    ::kill(child->pid(), SIGKILL);
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
    EXPECT_EQ(child->poll(), 128 + SIGKILL);
    EXPECT_EQ(child->wait(), 128 + SIGKILL);

    auto quick = start_process({"/bin/sh", "-c", "exit 7"});
    ASSERT_TRUE(quick.ok());
    std::optional<int> code;
    ASSERT_TRUE(eventually([&] { return (code = quick->poll()).has_value(); }));
    EXPECT_EQ(*code, 7);
}

char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return '\0';
    auto close_paren = line.rfind(')');
    return close_paren + 2 < line.size() ? line[close_paren + 2] : '\0';
}

TEST_F(ProcessTest, ReapCollectsEndedChildrenOnly) {
    auto ended = start_process({"/bin/true"});
    auto running = start_process({"/bin/sleep", "30"});
    ASSERT_TRUE(ended.ok() && running.ok());
    ASSERT_TRUE(eventually([&] { return process_state(ended->pid()) == 'Z'; }));

    platform::reap_exited_children();
    EXPECT_EQ(process_state(ended->pid()), '\0') << "the zombie is still there";
    EXPECT_EQ(running->poll(), std::nullopt) << "a running child was collected";
    ::kill(running->pid(), SIGKILL);
    EXPECT_EQ(running->wait(), 128 + SIGKILL);
}

}  // namespace

// Running: neither gone (ESRCH) nor a zombie waiting to be collected by whichever parent it has.
bool runs(pid_t pid) { return ::kill(pid, 0) == 0 && process_state(pid) != 'Z'; }

TEST_F(ProcessTest, WaitForGivesTheCodeOfAChildThatEndsInTime) {
    struct Case {
        const char* body;
        bool own_group;
        int expected;
    } cases[] = {
        {"exit 0", false, 0},
        {"exit 5", true, 5},
        {"kill -TERM $$", false, 128 + SIGTERM},
        {"kill -KILL $$", true, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        platform::StartOptions options;
        options.own_process_group = c.own_group;
        auto child = start_process({"/bin/sh", "-c", c.body}, options);
        ASSERT_TRUE(child.ok()) << child.error().text;
        EXPECT_EQ(child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kGenerous)), c.expected)
            << c.body;
        // Collected once: asking again, or killing, changes nothing.
        EXPECT_EQ(child->wait_for(std::chrono::milliseconds(0)), c.expected) << c.body;
        child->kill_group();
        EXPECT_EQ(child->wait(), c.expected) << c.body;
    }
}

TEST_F(ProcessTest, OwnProcessGroupOnlyWhenAsked) {
    for (bool own : {false, true}) {
        platform::StartOptions options;
        options.own_process_group = own;
        auto child = start_process({"/bin/sleep", "600"}, options);
        ASSERT_TRUE(child.ok()) << child.error().text;
        EXPECT_EQ(::getpgid(child->pid()), own ? child->pid() : ::getpgrp()) << "own group: " << own;
        child->kill_group();
        EXPECT_EQ(child->poll(), 128 + SIGKILL);
    }
}

TEST_F(ProcessTest, KillGroupEndsAChildThatOutlivesWaitForAndItsGrandchild) {
    // The grandchild's pid appears under its final name only once written in full.
    auto child = start_process({"/bin/sh", "-c",
                                "sleep 600 & echo $! > grandchild.tmp && mv grandchild.tmp grandchild; sleep 600"},
                               {dir_.string(), true});
    ASSERT_TRUE(child.ok()) << child.error().text;
    ASSERT_TRUE(eventually([&] { return fs::exists(path("grandchild")); }));
    const pid_t grandchild = std::stoi(read("grandchild"));
    ASSERT_TRUE(runs(grandchild));

    EXPECT_EQ(child->wait_for(std::chrono::milliseconds(50)), std::nullopt);
    EXPECT_TRUE(runs(child->pid())) << "wait_for ended the child";
    EXPECT_EQ(child->poll(), std::nullopt);

    const pid_t pid = child->pid();
    child->kill_group();
    EXPECT_EQ(child->poll(), 128 + SIGKILL);
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1) << "the child was left as a zombie";
    EXPECT_EQ(errno, ESRCH);
    // The grandchild got the same signal; its new parent collects it in its own time.
    EXPECT_TRUE(eventually([&] { return !runs(grandchild); })) << "the grandchild still runs";
    child->kill_group();  // once more: nothing left to do
    EXPECT_EQ(child->wait(), 128 + SIGKILL);
}
