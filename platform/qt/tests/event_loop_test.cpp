#include "platform/qt/event_loop.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace platform::qt {
namespace {

// Guards a test from hanging when the loop does not end.
constexpr int kGuardMs = 5000;

// A window's creation handler that ends the program: the loop is never entered, and nothing
// already posted runs.
TEST(EventLoop, TerminateBeforeExecSkipsTheLoop) {
    EventLoop loop;
    bool posted_ran = false;
    QObject context;  // drops what is still posted when the test ends
    QTimer::singleShot(0, &context, [&] { posted_ran = true; });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(kGuardMs);

    loop.terminate(0);
    EXPECT_EQ(loop.exec(), 0);
    EXPECT_FALSE(posted_ran);
    EXPECT_TRUE(loop.terminated());
}

TEST(EventLoop, TerminateWhileRunningEndsTheLoop) {
    EventLoop loop;
    bool after_ran = false;
    QObject context;  // drops what is still posted when the test ends
    QTimer::singleShot(0, &context, [&] {
        loop.terminate(3);
        QTimer::singleShot(0, &context, [&] { after_ran = true; });
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    guard.start(kGuardMs);

    EXPECT_EQ(loop.exec(), 3);
    EXPECT_FALSE(after_ran);
    loop.terminate(4);  // a second request changes nothing
    EXPECT_EQ(loop.exec(), 3);
}

}  // namespace
}  // namespace platform::qt
