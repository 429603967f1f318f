/*
 * Carries wakes to a Qt event loop through an eventfd counter: Wake adds to it, the notifier sees
 * it readable, and the handler drains it before calling onWake.
 */
#include "platform/event_loop_wake.h"

#include <QObject>
#include <QSocketNotifier>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarnwick::platform {

struct EventLoopWake::Parts {
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
};

EventLoopWake::EventLoopWake(QObject* context, std::function<void()> onWake) : m_parts(new Parts) {
    m_parts->fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_parts->fd < 0) {
        return;
    }
    m_parts->notifier = new QSocketNotifier(m_parts->fd, QSocketNotifier::Read, context);
    const int fd = m_parts->fd;
    QObject::connect(m_parts->notifier, &QSocketNotifier::activated, context,
                     [fd, onWake = std::move(onWake)] {
                         // One read returns the sum and resets the counter, so three wakes before
                         // it give one onWake. Left undrained, the descriptor would stay readable
                         // and keep firing.
                         std::uint64_t wakes = 0;
                         static_cast<void>(::read(fd, &wakes, sizeof wakes));
                         onWake();
                     });
}

EventLoopWake::~EventLoopWake() {
    // The notifier goes first, so that it never watches a closed descriptor.
    delete m_parts->notifier;
    if (m_parts->fd >= 0) {
        ::close(m_parts->fd);
    }
    delete m_parts;
}

bool EventLoopWake::Works() const {
    return m_parts->fd >= 0;
}

void EventLoopWake::Wake() {
    if (m_parts->fd >= 0) {
        const std::uint64_t one = 1;
        static_cast<void>(::write(m_parts->fd, &one, sizeof one));
    }
}

} // namespace tarnwick::platform
