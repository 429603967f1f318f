/*
 * Carries wakes to a Qt event loop through a Windows event that Wake sets and a notifier waits on.
 * If the event cannot be made there is no notifier, and Wake does nothing.
 */
#include "platform/event_loop_wake.h"

#include <QObject>
#include <QWinEventNotifier>
#include <windows.h>

namespace tarnwick::platform {

struct EventLoopWake::Parts {
    HANDLE event = nullptr;
    QWinEventNotifier* notifier = nullptr;
};

EventLoopWake::EventLoopWake(QObject* context, std::function<void()> onWake) : m_parts(new Parts) {
    // Auto-reset: the notifier's wait takes the wake, and wakes before it coalesce.
    m_parts->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_parts->event == nullptr) {
        return;
    }
    m_parts->notifier = new QWinEventNotifier(m_parts->event, context);
    QObject::connect(m_parts->notifier, &QWinEventNotifier::activated, context,
                     [onWake = std::move(onWake)] { onWake(); });
}

EventLoopWake::~EventLoopWake() {
    // The notifier must stop waiting on the handle before it is closed.
    delete m_parts->notifier;
    if (m_parts->event != nullptr) {
        CloseHandle(m_parts->event);
    }
    delete m_parts;
}

bool EventLoopWake::Works() const {
    return m_parts->event != nullptr;
}

void EventLoopWake::Wake() {
    if (m_parts->event != nullptr) {
        // Setting an event that is already set changes nothing, so a burst of calls may give a
        // single onWake.
        SetEvent(m_parts->event);
    }
}

} // namespace tarnwick::platform
