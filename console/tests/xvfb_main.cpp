// main() of the console's window tests on a real X server: an Xvfb of its own with the screen
// size the command line gives (--screen=1024x768), on the first free display (or the one
// --display=:N names), with a window manager on it (openbox, so that windows get the title bars
// and borders an administrator's desktop gives them), started before the QApplication and
// stopped after the last test, so that a run needs no display of its own (CI has none) and runs
// side by side never meet. --scale=2 runs the application at that QT_SCALE_FACTOR. The
// QApplication runs on the xcb platform with the console's icon, as Quadrel.exe does.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "console/pictures.h"
#include "console/tests/screen_run.h"

extern char** environ;

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kWindowManager = "/usr/bin/openbox";
// Xvfb says it is ready by writing its display number to this descriptor.
constexpr int kReadyFd = 3;
// Longest wait for Xvfb to come up; it is ready in well under a second.
constexpr int kReadyLimitMs = 60000;

// The value of `--name=value` among the arguments, taken out of them.
std::optional<std::string> take_option(int& argc, char** argv, const std::string& name) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
        std::string value = argv[i] + prefix.size();
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        return value;
    }
    return std::nullopt;
}

struct Server {
    pid_t pid = -1;
    std::string display;  // ":N"
};

// Starts Xvfb on `display` (the first free one when empty) and waits until it says it is ready;
// its pid is -1 after a message.
Server start_xvfb(const std::string& display, const std::string& screen) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return {};
    // The write end must not already be the descriptor it is given as: dup2 onto itself would
    // leave it closed at the exec.
    const int writer = ::fcntl(ready[1], F_DUPFD_CLOEXEC, kReadyFd + 1);
    ::close(ready[1]);
    if (writer < 0) return {};
    ready[1] = writer;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyFd);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(kReadyFd);
    const std::string geometry = screen + "x24";
    std::vector<std::string> args = {kXvfb, "-screen", "0", geometry, "-nolisten", "tcp",
                                     "-displayfd", fd};
    if (!display.empty()) args.insert(args.begin() + 1, display);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, kXvfb, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s (scripts/deps.sh installs xvfb)\n", kXvfb,
                     std::strerror(spawned));
        return {};
    }
    // The number and its line end come in writes of their own; the pipe stays open until the
    // server ends, since a server whose later write fails stops at once.
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    while (number.find('\n') == std::string::npos && ::poll(&p, 1, kReadyLimitMs) == 1 &&
           ::read(ready[0], &c, 1) == 1)
        number += c;
    const bool up = number.find('\n') != std::string::npos && number[0] >= '0' && number[0] <= '9';
    if (!up) {
        std::fprintf(stderr, "Xvfb on %s did not come up (is the display taken?)\n",
                     display.empty() ? "a free display" : display.c_str());
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return {};
    }
    return {pid, ":" + number.substr(0, number.find('\n'))};
}

// True once a client gets a working connection to the server, tried as the xcb platform will
// connect (through libxcb, which that platform loads too). Under load a server can take its
// first connections only a while after it said it was ready.
bool accepts_clients(const std::string& display) {
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW);
    if (!xcb) return false;
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto has_error = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool connected = false;
    for (QDeadlineTimer until(kReadyLimitMs); connect && has_error && disconnect && !connected &&
                                              !until.hasExpired();) {
        void* c = connect(display.c_str(), nullptr);
        connected = c && has_error(c) == 0;
        if (c) disconnect(c);
        if (!connected) QThread::msleep(10);
    }
    ::dlclose(xcb);
    if (!connected) std::fprintf(stderr, "Xvfb on %s takes no client\n", display.c_str());
    return connected;
}

// Starts the window manager on `display` and waits until it has taken the screen: openbox runs
// its start-up command (here: create a file) once it manages the display. Its pid, or -1 after
// a message.
pid_t start_window_manager(const std::string& display) {
    char marker[] = "/tmp/varnholt-wm-XXXXXX";
    const int fd = ::mkstemp(marker);
    if (fd < 0) return -1;
    ::close(fd);
    ::unlink(marker);
    std::vector<std::string> args = {kWindowManager, "--sm-disable", "--startup",
                                     std::string("/usr/bin/touch ") + marker};
    std::vector<std::string> env_text = {"DISPLAY=" + display};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, kWindowManager, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s (scripts/deps.sh installs openbox)\n",
                     kWindowManager, std::strerror(spawned));
        return -1;
    }
    for (QDeadlineTimer until(kReadyLimitMs); !until.hasExpired();) {
        if (::access(marker, F_OK) == 0) {
            ::unlink(marker);
            return pid;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        QThread::msleep(10);
    }
    std::fprintf(stderr, "%s did not take the display %s\n", kWindowManager, display.c_str());
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

void stop(pid_t pid) {
    if (pid < 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string asked = take_option(argc, argv, "display").value_or("");
    const std::string screen = take_option(argc, argv, "screen").value_or("1024x768");
    const std::string scale = take_option(argc, argv, "scale").value_or("1");
    ::testing::InitGoogleTest(&argc, argv);
    const Server xvfb = start_xvfb(asked, screen);
    if (xvfb.pid < 0) return 1;
    const pid_t wm = accepts_clients(xvfb.display) ? start_window_manager(xvfb.display) : -1;
    if (wm < 0) {
        ::kill(xvfb.pid, SIGKILL);
        ::waitpid(xvfb.pid, nullptr, 0);
        return 1;
    }
    qputenv("DISPLAY", xvfb.display.c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_SCALE_FACTOR", scale.c_str());
    console::testing::screen_run().size = screen;
    console::testing::screen_run().scale = scale;
    int result = 1;
    {
        QApplication app(argc, argv);
        console::install_console_icon();
        result = RUN_ALL_TESTS();
    }
    stop(wm);
    stop(xvfb.pid);
    return result;
}
