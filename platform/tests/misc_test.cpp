#include <gtest/gtest.h>

// ===== Names, clock and code page (names.cpp, clock.cpp, codepage.cpp) ======================
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/names.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

TEST(Names, FoldAsciiWithoutCase) {
    EXPECT_TRUE(platform::iequals("REPORT.LOG", "Report.log"));
    EXPECT_FALSE(platform::iequals("REPORT.LOG", "Report.lo"));
    EXPECT_FALSE(platform::iequals("\xC9", "\xE9"));  // file names fold ASCII only
    EXPECT_TRUE(platform::istarts_with("apppath=/srv", "APPPATH="));
    EXPECT_FALSE(platform::istarts_with("app", "apppath"));
    EXPECT_EQ(platform::to_upper("ql1.ms_\xE9"), "QL1.MS_\xE9");
    EXPECT_EQ(platform::to_lower("AVPLite[]@"), "avplite[]@");
}

TEST(Names, LowerAnsiFoldsTheCodePageLetters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ABC xyz 09", "abc xyz 09"},
        {"\xC0\xC9\xD6\xD8\xDE", "\xE0\xE9\xF6\xF8\xFE"},  // Latin-1 capitals
        {"\xD7\xDF\xF7", "\xD7\xDF\xF7"},                  // multiplication sign, sharp s, division
        {"\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"},          // S, OE, Z caron, Y diaeresis
        {"\x80\x81\xA0\xFF", "\x80\x81\xA0\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::to_lower_ansi(c.in), c.out) << ::testing::PrintToString(c.in);
    }
}

// Runs a test body in a fixed time zone and restores the caller's.
class InTimeZone {
public:
    explicit InTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~InTimeZone() {
        if (old_.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

private:
    std::string old_;
};

TEST(Clock, DosDateTimeOfAKnownLocalTime) {
    InTimeZone utc("UTC0");
    // 2000-01-02 03:04:07 UTC, a Sunday: the odd second falls to the even one below.
    constexpr std::int64_t kTime = 946782247;
    EXPECT_EQ(platform::to_dos_datetime(kTime), 0x28221883u);
    EXPECT_EQ(platform::from_dos_datetime(0x28221883u), kTime - 1);
    auto t = platform::to_local_time(kTime);
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 2);
    EXPECT_EQ(t.hour, 3);
    EXPECT_EQ(t.minute, 4);
    EXPECT_EQ(t.second, 7);
    EXPECT_EQ(t.weekday, 0);
    // Before 1980 the DOS range holds at its start.
    EXPECT_EQ(platform::to_dos_datetime(0), 0x00210000u);
}

TEST(Clock, DosDateTimeRoundTripsInLocalTimeWithSummerTime) {
    InTimeZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
    for (std::int64_t t : {315532800LL, 962409600LL, 1711846800LL, 1719792000LL, 1735689598LL}) {
        std::int64_t even = t - t % 2;
        EXPECT_EQ(platform::from_dos_datetime(platform::to_dos_datetime(t)), even) << t;
    }
    // Summer time: 2024-07-01 00:00:00 UTC is 02:00 local.
    EXPECT_EQ(platform::to_dos_datetime(1719792000) & 0xFFFF, 2u << 11);
    auto now = platform::local_now();
    EXPECT_GE(now.year, 2024);
    EXPECT_LT(now.hundredths, 100);
}

TEST(CodePage, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        std::string byte(1, static_cast<char>(b));
        std::string utf8 = platform::cp1252_to_utf8(byte);
        EXPECT_EQ(platform::utf8_to_cp1252(utf8), byte) << "byte " << b;
    }
}

TEST(CodePage, ConvertsKnownCharactersAndReplacesTheRest) {
    struct Case {
        std::string cp1252, utf8;
    } cases[] = {
        {"abc", "abc"},
        {"\x80", "\xE2\x82\xAC"},        // euro sign
        {"\x81", "\xC2\x81"},            // undefined: its C1 control
        {"\x9F", "\xC5\xB8"},            // Y diaeresis
        {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
        {"\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::cp1252_to_utf8(c.cp1252), c.utf8) << ::testing::PrintToString(c.cp1252);
        EXPECT_EQ(platform::utf8_to_cp1252(c.utf8), c.cp1252) << ::testing::PrintToString(c.utf8);
    }
    struct Broken {
        std::string utf8, cp1252;
    } broken[] = {
        {"\xE4\xB8\xAD", "?"},           // outside the table
        {"\xF0\x9F\x98\x80!", "?!"},     // four bytes
        {"\xC2\x80", "?"},               // U+0080 is not in the table
        {"a\xFF" "b", "a?b"},            // not UTF-8
        {"\xC3", "?"},                   // cut short
        {"\xC0\xAF", "?"},               // overlong
    };
    for (const auto& c : broken) {
        EXPECT_EQ(platform::utf8_to_cp1252(c.utf8), c.cp1252) << ::testing::PrintToString(c.utf8);
    }
}

}  // namespace
// ===== end of names, clock and code page =====================================================


// ===== Console keys and registered messages (console.cpp, messages.cpp) =====================
#include "platform/console.h"
#include "platform/messages.h"
#include "platform/tests/test_seams.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

namespace cfs = std::filesystem;
using namespace std::chrono_literals;

// What a forked child's wait_for_key returned, with its standard input on `input_fd`; nothing
// when the child still waits after `guard`.
struct KeyOutcome {
    bool answered = false;
    std::optional<char> key;
};

KeyOutcome key_in_child(int input_fd, std::chrono::milliseconds wait,
                        std::chrono::milliseconds guard = 20s) {
    int result[2];
    if (::pipe(result) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(result[0]);
        ::dup2(input_fd, STDIN_FILENO);
        auto key = platform::wait_for_key(wait, 10ms);
        char msg[2] = {key ? 'K' : 'N', key ? *key : '\0'};
        (void)!::write(result[1], msg, 2);
        ::_exit(0);
    }
    ::close(result[1]);
    KeyOutcome out;
    pollfd p{result[0], POLLIN, 0};
    char msg[2] = {};
    if (::poll(&p, 1, static_cast<int>(guard.count())) == 1 && ::read(result[0], msg, 2) == 2) {
        out.answered = true;
        if (msg[0] == 'K') out.key = msg[1];
    }
    ::close(result[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST(ConsoleKeys, StandardInputThatIsNoTerminal) {
    struct Case {
        const char* what;
        const char* typed;   // written before the wait; nullptr: nothing
        bool close_writer;   // end of input
        std::chrono::milliseconds wait;
        std::optional<char> expected;
    } cases[] = {
        {"a byte is a key", "n", false, 10s, 'n'},
        {"first byte only", "yes", true, 10s, 'y'},
        {"no input within the wait", nullptr, false, 50ms, std::nullopt},
        // End of input: no key can come, so the wait ends at once (the guard is shorter).
        {"end of input", nullptr, true, 60s, std::nullopt},
    };
    for (const Case& c : cases) {
        int in[2];
        ASSERT_EQ(::pipe(in), 0);
        if (c.typed) {
            ASSERT_EQ(::write(in[1], c.typed, std::strlen(c.typed)), static_cast<ssize_t>(std::strlen(c.typed)));
        }
        if (c.close_writer) ::close(in[1]);
        KeyOutcome got = key_in_child(in[0], c.wait);
        ::close(in[0]);
        if (!c.close_writer) ::close(in[1]);
        EXPECT_TRUE(got.answered) << c.what << ": still waiting";
        EXPECT_EQ(got.key, c.expected) << c.what;
    }
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    KeyOutcome got = key_in_child(null_fd, 60s);
    ::close(null_fd);
    EXPECT_TRUE(got.answered && !got.key) << "/dev/null is end of input";
}

TEST(ConsoleKeys, TerminalKeyComesWithoutEnterAndWithoutEcho) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(master, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);

    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDIN_FILENO);
        auto key = platform::wait_for_key(20s, 10ms);
        char msg = key ? *key : '-';
        (void)!::write(result[1], &msg, 1);
        ::_exit(0);
    }
    ::close(result[1]);
    // Type once the child has switched echo off, as a user at the prompt would.
    const auto until = std::chrono::steady_clock::now() + 20s;  // the child's own wait
    termios now{};
    while (::tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO) &&
           std::chrono::steady_clock::now() < until)
        ::usleep(1000);
    EXPECT_FALSE(now.c_lflag & ECHO) << "echo stays on";
    EXPECT_FALSE(now.c_lflag & ICANON) << "not in raw mode";
    ASSERT_EQ(::write(master, "y", 1), 1);  // no line end: raw mode hands the key over at once

    char msg = 0;
    EXPECT_EQ(::read(result[0], &msg, 1), 1);
    EXPECT_EQ(msg, 'y');
    ::waitpid(pid, nullptr, 0);

    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char echoed[16];
    EXPECT_LE(::read(master, echoed, sizeof echoed), 0) << "the key was echoed";
    termios after{};
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "terminal mode not restored";
    ::close(result[0]);
    ::close(slave);
    ::close(master);
}

TEST(ConsoleKeys, BackgroundJobLeavesItsTerminalAlone) {
    // A job outside the terminal's foreground group that changed the mode would be stopped.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave_name = ::ptsname(master);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    pid_t leader = ::fork();
    if (leader == 0) {
        ::setsid();
        int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
        pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::dup2(tty, STDIN_FILENO);
            pid_t self = ::getpid();
            (void)!::write(result[1], &self, sizeof self);
            char msg = platform::wait_for_key(60s, 10ms) ? 'K' : 'N';
            (void)!::write(result[1], &msg, 1);
            ::_exit(0);
        }
        ::setpgid(job, job);
        ::waitpid(job, nullptr, 0);
        ::_exit(0);
    }
    ::close(result[1]);
    pid_t job = 0;
    ASSERT_EQ(::read(result[0], &job, sizeof job), static_cast<ssize_t>(sizeof job));
    pollfd p{result[0], POLLIN, 0};
    char msg = 0;
    if (::poll(&p, 1, 20000) == 1) {
        EXPECT_EQ(::read(result[0], &msg, 1), 1);
    }
    EXPECT_EQ(msg, 'N') << "the background job was stopped, or waited for a key";
    ::kill(job, SIGKILL);
    ::kill(leader, SIGKILL);
    ::waitpid(leader, nullptr, 0);
    ::close(result[0]);
    ::close(master);
}

TEST(ConsoleKeys, KeyWaitFromTheEnvironment) {
    // Only a build with the test hooks reads the wait from the environment.
    constexpr auto honoured = [](std::chrono::milliseconds wait) {
        return platform::testing::kTestSeams ? wait : 10000ms;
    };
    struct Case {
        const char* value;
        std::chrono::milliseconds expected;
    } cases[] = {
        {nullptr, 10000ms}, {"250", honoured(250ms)}, {"0", honoured(0ms)},
        {"", 10000ms},      {"abc", 10000ms},         {"12x", 10000ms},
        {"-5", 10000ms},    {"99999999999999999999", 10000ms},
    };
    for (const Case& c : cases) {
        if (c.value) ::setenv("VARNHOLT_KEY_WAIT_MS", c.value, 1); else ::unsetenv("VARNHOLT_KEY_WAIT_MS");
        EXPECT_EQ(platform::key_wait(10000ms), c.expected) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("VARNHOLT_KEY_WAIT_MS");
}

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (cfs::temp_directory_path() / "vh-msg-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        runtime_ = tmpl;
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        dir_ = runtime_ / "varnholt-messages";
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
        cfs::remove_all(runtime_);
    }
    std::vector<std::string> sockets() const {
        std::vector<std::string> names;
        if (cfs::exists(dir_))
            for (const auto& e : cfs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        return names;
    }
    // A socket left behind by a program that ended without removing it.
    void leave_dead_socket(const std::string& name) {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (dir_ / name).string();
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }

    cfs::path runtime_, dir_;
    std::optional<std::string> saved_;
};

TEST_F(MessagesTest, BroadcastFromAnotherProcessReachesEveryListener) {
    auto first = platform::messages::Listener::open();
    auto second = platform::messages::Listener::open();
    ASSERT_TRUE(first.ok() && second.ok()) << (first ? second.error().text : first.error().text);
    EXPECT_EQ(sockets().size(), 2u);
    struct stat st{};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(platform::messages::socket_directory(), dir_.string());

    pid_t pid = ::fork();
    if (pid == 0) ::_exit(platform::messages::broadcast("UM_UPDATENOW"));
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 2) << "listeners reached";

    for (auto* l : {&first.value(), &second.value()}) {
        pollfd p{l->fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 1) << "fd not readable";
        EXPECT_EQ(l->receive(), "UM_UPDATENOW");
        EXPECT_EQ(l->receive(), std::nullopt);
    }
    platform::messages::Listener moved = std::move(first.value());
    first = platform::messages::Listener::open();  // the moved-from result takes a new one
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(sockets().size(), 3u);
    { platform::messages::Listener gone = std::move(moved); }
    EXPECT_EQ(sockets().size(), 2u) << "a closed listener leaves its socket";
}

TEST_F(MessagesTest, DeadSocketsAreRemovedOtherFilesKept) {
    auto live = platform::messages::Listener::open();
    ASSERT_TRUE(live.ok()) << live.error().text;
    leave_dead_socket("999999-0");
    std::ofstream(dir_ / "notes.txt") << "not a socket";

    EXPECT_EQ(platform::messages::broadcast("UM_VARNHOLTENABLED"), 1);
    EXPECT_FALSE(cfs::exists(dir_ / "999999-0"));
    EXPECT_TRUE(cfs::exists(dir_ / "notes.txt"));
    EXPECT_EQ(live->receive(), "UM_VARNHOLTENABLED");
}

TEST_F(MessagesTest, FullListenerNeverBlocksTheBroadcast) {
    auto stuck = platform::messages::Listener::open();    // never reads
    auto reading = platform::messages::Listener::open();
    ASSERT_TRUE(stuck.ok() && reading.ok());
    constexpr int kBroadcasts = 500;  // far beyond a datagram queue's length
    int last = -1;
    for (int i = 0; i < kBroadcasts; ++i) {
        last = platform::messages::broadcast("UM_VARNHOLTDISABLED");
        ASSERT_GE(last, 1);
        EXPECT_EQ(reading->receive(), "UM_VARNHOLTDISABLED");
    }
    EXPECT_EQ(last, 1) << "the full listener was counted as reached";
    EXPECT_EQ(stuck->receive(), "UM_VARNHOLTDISABLED") << "queued messages are kept";
    EXPECT_EQ(sockets().size(), 2u) << "a full listener is alive, not dead";
}

TEST_F(MessagesTest, DirectoryOthersCouldTamperWithIsRefused) {
    struct Case {
        const char* what;
        void (*make)(const cfs::path& dir);
    } cases[] = {
        {"writable by the group", [](const cfs::path& d) { cfs::create_directory(d); cfs::permissions(d, cfs::perms(0770)); }},
        {"writable by others", [](const cfs::path& d) { cfs::create_directory(d); cfs::permissions(d, cfs::perms(0703)); }},
        {"a symbolic link", [](const cfs::path& d) { cfs::create_directory(d.string() + ".real"); cfs::create_directory_symlink(d.string() + ".real", d); }},
        {"a plain file", [](const cfs::path& d) { std::ofstream(d) << ""; }},
        {"another user's", [](const cfs::path& d) { cfs::create_directory(d); (void)!::chown(d.c_str(), 54321, 54321); }},
    };
    for (const Case& c : cases) {
        c.make(dir_);
        struct stat st{};
        if (std::string(c.what) == "another user's" && (::lstat(dir_.c_str(), &st) != 0 || st.st_uid == ::geteuid())) {
            cfs::remove_all(dir_);
            continue;  // only root can give a directory away
        }
        EXPECT_EQ(platform::messages::broadcast("UM_UPDATENOW"), -1) << c.what;
        EXPECT_FALSE(platform::messages::Listener::open().ok()) << c.what;
        cfs::remove(dir_);
        cfs::remove_all(dir_.string() + ".real");
    }
    // Ours but readable by others: tightened, then used.
    cfs::create_directory(dir_);
    cfs::permissions(dir_, cfs::perms(0755));
    EXPECT_TRUE(platform::messages::Listener::open().ok());
    struct stat st{};
    ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Messages, RegisteredNumbersAreStableAndIgnoreCase) {
    using platform::messages::register_message;
    EXPECT_NE(register_message("UM_UPDATENOW"), 0u);
    EXPECT_NE(register_message(""), 0u);
    EXPECT_EQ(register_message("UM_UPDATENOW"), register_message("um_updatenow"));
    EXPECT_NE(register_message("UM_VARNHOLTENABLED"), register_message("UM_VARNHOLTDISABLED"));
    EXPECT_NE(register_message("UM_UPDATENOW"), register_message("UM_VARNHOLTENABLED"));
    EXPECT_EQ(register_message("UM_UPDATENOW"), 0x876f920bu) << "the number changed between builds";
}

TEST(Messages, DirectoryWithoutRuntimeDirIsPerUserInTmp) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::messages::socket_directory(), "/tmp/varnholt-messages-" + std::to_string(::geteuid()));
    if (saved) ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

}  // namespace
// ===== end of console keys and registered messages ===========================================
