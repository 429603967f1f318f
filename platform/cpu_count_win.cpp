#include "platform/cpu_count.h"

#include <bit>
#include <windows.h>

namespace tarnwick::platform {

// The CPUs of the process's affinity mask (within its processor group), which is
// what a job object or `start /affinity` leaves it.
int UsableCpuCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return std::popcount(static_cast<unsigned long long>(process));
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

} // namespace tarnwick::platform
