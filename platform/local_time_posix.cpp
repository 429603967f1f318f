/*
 * Wraps the reentrant C calls, which give null when the year overflows.
 */
#include "platform/local_time.h"

namespace tarnwick::platform {

bool LocalTime(std::time_t when, std::tm& out) {
    return localtime_r(&when, &out) != nullptr;
}

bool UtcTime(std::time_t when, std::tm& out) {
    return gmtime_r(&when, &out) != nullptr;
}

} // namespace tarnwick::platform
