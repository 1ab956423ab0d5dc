/*
 * Tests platform::write_all against a pipe and against /dev/full. In the first test a reader
 * thread drains the pipe 1000 bytes at a time while an interrupter thread keeps sending SIGUSR1 to
 * the writing thread, so write_all must survive short writes and EINTR and still deliver 4 MiB
 * intact and in order. The teardown order matters: stop and join the interrupter, close the write
 * end so the reader sees end of file, then join the reader and restore the old handler.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace {

// An empty handler makes SIGUSR1 interrupt a blocked write rather than end the process, which is
// the default action for that signal.
void on_signal(int) {}

// A pipe read in small pieces while a signal without SA_RESTART keeps interrupting the writer:
// the writes come back short or with EINTR, and every byte still arrives in order.
TEST(WriteAll, GoesOnAfterShortWritesAndInterruptions) {
    struct sigaction action {}, before {};
    action.sa_handler = on_signal;  // no SA_RESTART: a blocked write returns early
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    platform::UniqueFd read_end(ends[0]), write_end(ends[1]);

    std::string bytes(4 << 20, '\0');
    // The byte value shifts every 4093 bytes, so a dropped, repeated or misplaced chunk changes
    // the content rather than repeating an identical run.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
    std::string received;
    std::thread reader([&] {
        char piece[1000];
        for (ssize_t n; (n = ::read(read_end.get(), piece, sizeof piece)) != 0;)
            if (n > 0) received.append(piece, static_cast<std::size_t>(n));
    });
    std::atomic<bool> writing{true};
    const pthread_t writer = ::pthread_self();
    std::thread interrupter([&] {
        while (writing) {
            ::pthread_kill(writer, SIGUSR1);
            std::this_thread::yield();
        }
    });
    const bool written = platform::write_all(write_end.get(), bytes);
    writing = false;
    interrupter.join();
    // Without this close the reader's read never returns 0, and the join below would block.
    write_end.reset();
    reader.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "the bytes arrived out of order or changed";
}

TEST(WriteAll, AFullDiskIsAnErrorThatSaysSo) {
    platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.valid());
    errno = 0;
    EXPECT_FALSE(platform::write_all(full.get(), "some bytes"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(platform::write_all(full.get(), "")) << "nothing to write is no error";
}

}  // namespace
