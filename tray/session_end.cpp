#include "tray/session_end.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tray {
namespace {

// The write end of the self-pipe, for the signal handler: the one thing a handler may reach.
std::atomic<int> g_wake_fd{-1};

void on_sigterm(int) {
    const int saved = errno;
    const int fd = g_wake_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);  // a full pipe still wakes us
    }
    errno = saved;
}

}  // namespace

platform::Result<std::unique_ptr<SystemSessionEnd>> SystemSessionEnd::install() {
    if (g_wake_fd.load() >= 0) return platform::Error{EBUSY, "the SIGTERM handler is installed"};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return platform::Error::from_errno("cannot create the signal pipe");
    std::unique_ptr<SystemSessionEnd> session(new SystemSessionEnd(fds[0], fds[1]));
    g_wake_fd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = on_sigterm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0)
        return platform::Error::from_errno("cannot handle SIGTERM");
    return session;
}

SystemSessionEnd::SystemSessionEnd(int read_fd, int write_fd)
    : read_fd_(read_fd),
      write_fd_(write_fd),
      notifier_(new QSocketNotifier(read_fd, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, [this] { on_signal(); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { commit_data_requested(); });
    }
}

SystemSessionEnd::~SystemSessionEnd() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    g_wake_fd.store(-1);
    ::close(read_fd_);
    ::close(write_fd_);
}

void SystemSessionEnd::commit_data_requested() {
    queried_ = true;
    emit queryEndSession(true);
}

void SystemSessionEnd::on_signal() {
    char buffer[64];
    while (::read(read_fd_, buffer, sizeof buffer) > 0) {
    }
    if (!queried_) {
        queried_ = true;
        emit queryEndSession(false);
    }
    emit endSession();
}

}  // namespace tray
