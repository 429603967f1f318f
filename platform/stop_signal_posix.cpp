/*
 * Blocks SIGINT and SIGTERM and reads them from a descriptor instead. Threads started after
 * construction inherit the blocked mask, so a StopSignal has to exist before them.
 */
#include "platform/stop_signal.h"

#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::platform {

struct StopSignal::Saved {
    sigset_t signals{};
    // The constructing thread's mask, put back by the destructor. Masks are per thread, so both
    // should run on the same one.
    sigset_t previous{};
};

StopSignal::StopSignal() : m_saved(new Saved) {
    sigemptyset(&m_saved->signals);
    sigaddset(&m_saved->signals, SIGINT);
    sigaddset(&m_saved->signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_saved->signals, &m_saved->previous);
    const int fd = signalfd(-1, &m_saved->signals, SFD_CLOEXEC | SFD_NONBLOCK);
    m_handle = fd < 0 ? kNoWaitHandle : fd;
}

StopSignal::~StopSignal() {
    // Signals still pending are taken here, so that unblocking them does not end the
    // process on its way out.
    while (Wait(std::chrono::milliseconds(0)) != 0) {
    }
    if (m_handle != kNoWaitHandle) {
        ::close(static_cast<int>(m_handle));
    }
    pthread_sigmask(SIG_SETMASK, &m_saved->previous, nullptr);
    delete m_saved;
}

int StopSignal::Wait(std::chrono::milliseconds timeout) {
    if (m_handle == kNoWaitHandle) {
        // Sleeping the full time keeps a caller's loop from spinning.
        std::this_thread::sleep_for(timeout);
        return 0;
    }
    const int fd = static_cast<int>(m_handle);
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
        return 0;
    }
    signalfd_siginfo info{};
    // Reading takes the signal. If another reader took it after poll, the non-blocking read fails
    // at once and the answer is 0.
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return 0;
    }
    return static_cast<int>(info.ssi_signo);
}

} // namespace tarnwick::platform
