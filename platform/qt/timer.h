// A timer with the original toolkit's rules: it fires every `interval` milliseconds while it is
// enabled and its interval is above 0; interval 0 stops it without disabling it. Enabling it, or
// changing the interval while it runs, starts the count again.
#pragma once

#include <QTimer>
#include <functional>

namespace platform::qt {

class Timer {
public:
    explicit Timer(std::function<void()> on_timer, int interval_ms = 1000, bool enabled = true);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void set_enabled(bool enabled);
    void set_interval(int interval_ms);
    // Disables and enables again: the next tick comes a whole interval from now.
    void restart();

    bool enabled() const { return enabled_; }
    int interval() const { return interval_; }
    bool running() const { return timer_.isActive(); }

private:
    void apply();

    QTimer timer_;
    std::function<void()> on_timer_;
    int interval_;
    bool enabled_;
};

}  // namespace platform::qt
