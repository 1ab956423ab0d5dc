// Bounded waits for tests: run the event loop until a condition holds or time runs out.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <chrono>
#include <functional>

namespace net::testing {

// Default bound of a wait in the tests; nothing here should come near it.
inline constexpr std::chrono::milliseconds kWait{60000};

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kWait) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Runs the event loop for a while, for checks that something does NOT happen.
inline void spin(std::chrono::milliseconds time) {
    QDeadlineTimer deadline(time);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
}

}  // namespace net::testing
