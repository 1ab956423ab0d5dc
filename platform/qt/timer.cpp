#include "platform/qt/timer.h"

#include <utility>

namespace platform::qt {

Timer::Timer(std::function<void()> on_timer, int interval_ms, bool enabled)
    : on_timer_(std::move(on_timer)), interval_(interval_ms), enabled_(enabled) {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { on_timer_(); });
    apply();
}

void Timer::set_enabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    apply();
}

void Timer::set_interval(int interval_ms) {
    if (interval_ms == interval_) return;
    interval_ = interval_ms;
    apply();
}

void Timer::restart() {
    timer_.stop();
    apply();
}

void Timer::apply() {
    if (enabled_ && interval_ > 0)
        timer_.start(interval_);
    else
        timer_.stop();
}

}  // namespace platform::qt
