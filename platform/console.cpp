// Console keys: standard input polled with poll(); a terminal is put into raw mode without echo
// for the length of the wait.
#include "platform/console.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

#ifdef VARNHOLT_TEST_SEAMS
// Longest key wait the environment may set: a day, far beyond any prompt.
constexpr long long kMaxKeyWaitMs = 24LL * 60 * 60 * 1000;

// The key wait the tests set in VARNHOLT_KEY_WAIT_MS, when it is a valid one.
std::optional<std::chrono::milliseconds> key_wait_from_environment() {
    const char* text = std::getenv("VARNHOLT_KEY_WAIT_MS");
    if (text == nullptr) return std::nullopt;
    std::string_view s(text);
    long long ms = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || ms < 0 || ms > kMaxKeyWaitMs)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}
#endif

// Raw mode without echo on a terminal, undone when the wait ends.
class RawMode {
public:
    explicit RawMode(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;  // reads return what is there, never wait
        raw.c_cc[VTIME] = 0;
        active_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    ~RawMode() {
        if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
    }
    bool active() const { return active_; }

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

enum class Read { Key, Nothing, End };

Read read_key(int fd, bool terminal, char& key) {
    ssize_t n;
    do {
        n = ::read(fd, &key, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) return Read::Key;
    if (n < 0 && errno == EAGAIN) return Read::Nothing;
    // A raw terminal reads 0 when nothing is typed; anywhere else 0 is the end of input.
    return (n == 0 && terminal) ? Read::Nothing : Read::End;
}

}  // namespace

std::chrono::milliseconds key_wait(std::chrono::milliseconds default_wait) {
#ifdef VARNHOLT_TEST_SEAMS
    if (std::optional<std::chrono::milliseconds> wait = key_wait_from_environment()) return *wait;
#endif
    return default_wait;
}

std::optional<char> wait_for_key(std::chrono::milliseconds wait, std::chrono::milliseconds step) {
    const int fd = STDIN_FILENO;
    const bool terminal = ::isatty(fd) == 1;
    // A background job may neither read its terminal nor change its mode (SIGTTIN, SIGTTOU stop
    // it): no key can reach it.
    if (terminal) {
        pid_t foreground = ::tcgetpgrp(fd);  // -1 when it is not our controlling terminal
        if (foreground >= 0 && foreground != ::getpgrp()) return std::nullopt;
    }
    RawMode raw(fd);
    if (step.count() <= 0) step = std::chrono::milliseconds(1);

    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(std::min(left, step).count()));
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready > 0) {
            if (!(p.revents & POLLIN)) return std::nullopt;  // hung up, or no standard input at all
            char key = 0;
            switch (read_key(fd, terminal && raw.active(), key)) {
                case Read::Key: return key;
                case Read::End: return std::nullopt;  // no key will ever come
                case Read::Nothing: break;
            }
        }
        if (left.count() == 0) return std::nullopt;
    }
}

}  // namespace platform
