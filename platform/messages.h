// Registered window messages between the programs of one user: a name-keyed broadcast over Unix
// datagram sockets in a private per-user directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::messages {

// $XDG_RUNTIME_DIR/varnholt-messages, else /tmp/varnholt-messages-<uid>; mode 0700, owner checked.
std::string socket_directory();

// A stable non-zero number for a message name (compared without case).
unsigned register_message(std::string_view name);

// Sends the name to every listener; never blocks; removes sockets nobody listens on. Returns the
// number of listeners reached, or -1 when the directory cannot be used.
int broadcast(std::string_view name);

class Listener {
public:
    static Result<Listener> open();
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();  // closes and removes its socket

    int fd() const { return fd_; }  // readable when a message waits (for an event loop)
    // The next message name without blocking, or nothing.
    std::optional<std::string> receive();

private:
    Listener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

}  // namespace platform::messages
