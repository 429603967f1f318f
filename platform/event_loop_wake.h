#pragma once
// Wakes a Qt event loop from any thread without handing it an object: an eventfd
// with a QSocketNotifier on Linux, an auto-reset event with a QWinEventNotifier on
// Windows. A queued call would pass Qt a heap functor that ThreadSanitizer cannot see
// being handed over; these carry nothing but the wake itself.

#include <functional>

class QObject;

namespace tarnwick::platform {

class EventLoopWake {
public:
    // `onWake` runs on `context`'s thread after one or more Wake calls.
    EventLoopWake(QObject* context, std::function<void()> onWake);
    ~EventLoopWake();
    EventLoopWake(const EventLoopWake&) = delete;
    EventLoopWake& operator=(const EventLoopWake&) = delete;

    // False when the system gave no wake-up; the caller then polls.
    bool Works() const;
    // Any thread.
    void Wake();

private:
    struct Parts;
    Parts* m_parts;
};

} // namespace tarnwick::platform
