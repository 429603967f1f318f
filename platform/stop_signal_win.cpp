#include "platform/stop_signal.h"

#include <atomic>
#include <csignal>
#include <windows.h>

namespace tarnwick::platform {
namespace {

// The console's handler runs on a thread of its own; it only records which stop
// came and sets the event.
std::atomic<int> g_pending{0};
std::atomic<HANDLE> g_event{nullptr};

BOOL WINAPI OnConsoleControl(DWORD type) {
    g_pending.store(type == CTRL_C_EVENT ? SIGINT : SIGTERM);
    if (HANDLE event = g_event.load()) {
        SetEvent(event);
    }
    return TRUE;
}

} // namespace

struct StopSignal::Saved {};

StopSignal::StopSignal() {
    // Manual reset: the event stays set, for a read that looks at it, until Wait takes it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        return;
    }
    g_event.store(event);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    m_handle = reinterpret_cast<WaitHandle>(event);
}

StopSignal::~StopSignal() {
    if (m_handle == kNoWaitHandle) {
        return;
    }
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_event.store(nullptr);
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

int StopSignal::Wait(std::chrono::milliseconds timeout) {
    if (m_handle == kNoWaitHandle) {
        Sleep(static_cast<DWORD>(timeout.count()));
        return 0;
    }
    HANDLE event = reinterpret_cast<HANDLE>(m_handle);
    if (WaitForSingleObject(event, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
        return 0;
    }
    ResetEvent(event);
    return g_pending.exchange(0);
}

} // namespace tarnwick::platform
