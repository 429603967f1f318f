#pragma once
// The command line's stop request: SIGINT and SIGTERM on Linux, blocked in the
// constructing thread and every thread it starts and read from a signalfd, so no work
// happens in a signal handler; Ctrl+C, Ctrl+Break and closing the console on Windows,
// through SetConsoleCtrlHandler, whose handler only sets an event.

#include "platform/file.h"

#include <chrono>

namespace tarnwick::platform {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Ready while a stop is pending, for File::WaitReadable; kNoWaitHandle when the
    // system gave none.
    WaitHandle Handle() const { return m_handle; }

    // Waits up to `timeout` for a stop; its signal number (SIGINT 2, SIGTERM 15), or 0.
    int Wait(std::chrono::milliseconds timeout);

private:
    WaitHandle m_handle = kNoWaitHandle;
    struct Saved;
    Saved* m_saved = nullptr;
};

} // namespace tarnwick::platform
