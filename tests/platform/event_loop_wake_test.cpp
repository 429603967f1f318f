#include "platform/event_loop_wake.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace tarnwick::platform {
namespace {

// Wakes from other threads reach the callback on the event loop's thread, at least
// once after the last of them, and never before a wake.
TEST(EventLoopWake, WakesFromWorkersRunTheCallbackOnTheLoopsThread) {
    QObject context;
    const std::thread::id loopThread = std::this_thread::get_id();
    std::atomic<int> calls{0};
    bool onLoopThread = true;
    EventLoopWake wake(&context, [&] {
        onLoopThread = onLoopThread && std::this_thread::get_id() == loopThread;
        ++calls;
    });
    ASSERT_TRUE(wake.Works());
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.load(), 0);

    std::thread worker([&wake] {
        for (int i = 0; i < 100; ++i) {
            wake.Wake();
        }
    });
    worker.join();
    QElapsedTimer waited;
    waited.start();
    while (calls.load() == 0 && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    EXPECT_GE(calls.load(), 1);
    EXPECT_LE(calls.load(), 100); // wakes coalesce
    EXPECT_TRUE(onLoopThread);
}

} // namespace
} // namespace tarnwick::platform
