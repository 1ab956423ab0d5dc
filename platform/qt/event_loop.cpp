#include "platform/qt/event_loop.h"

#include <QCoreApplication>

namespace platform::qt {

void EventLoop::terminate(int exit_code) {
    if (terminated_) return;
    terminated_ = true;
    exit_code_ = exit_code;
    if (running_) QCoreApplication::exit(exit_code);
}

int EventLoop::exec() {
    if (terminated_) return exit_code_;
    running_ = true;
    exit_code_ = QCoreApplication::exec();
    running_ = false;
    terminated_ = true;
    return exit_code_;
}

}  // namespace platform::qt
