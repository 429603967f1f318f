/*
 * Turns SIGINT and SIGTERM into a return value: both stay blocked and pending until sigwait takes
 * one.
 */
#include "server/common/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace tarnwick {
namespace {

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

StopSignals::StopSignals() {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int StopSignals::Wait() {
    const sigset_t set = StopSet();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return signal;
}

void StopSignals::Raise() {
    // Sent to the whole process, so whichever thread is in Wait() can take it.
    kill(getpid(), SIGTERM);
}

} // namespace tarnwick
