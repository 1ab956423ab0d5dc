// A claimed message that is a FIFO: the engine's read of it blocks until the test has written it,
// so the test can act while the engine is inside the pass.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace engine::testing {

class BlockingMessage {
public:
    // `message` is what the engine reads once the test releases it.
    BlockingMessage(std::string path, std::string_view message)
        : path_(std::move(path)), message_(message) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }
    ~BlockingMessage() { release(); }
    BlockingMessage(const BlockingMessage&) = delete;
    BlockingMessage& operator=(const BlockingMessage&) = delete;

    // Waits until the engine has opened the message.
    bool wait_for_reader(std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ >= 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Writes the message and ends it: the engine goes on.
    void release() {
        if (fd_ < 0) return;
        EXPECT_EQ(::write(fd_, message_.data(), message_.size()), ssize_t(message_.size()));
        ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    std::string message_;
    int fd_ = -1;
};

}  // namespace engine::testing
