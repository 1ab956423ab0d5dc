// The application's terminate request. Qt ignores a quit() made before exec(), yet a window's
// creation handler runs before the event loop and may end the program: the request is
// remembered, and exec() then returns at once instead of entering the loop.
#pragma once

namespace platform::qt {

class EventLoop {
public:
    // Ends the event loop (or keeps it from being entered); pending events are not handled.
    void terminate(int exit_code = 0);
    bool terminated() const { return terminated_; }
    // Runs the application's event loop until terminate(); the exit code.
    int exec();

private:
    bool terminated_ = false;
    bool running_ = false;
    int exit_code_ = 0;
};

}  // namespace platform::qt
