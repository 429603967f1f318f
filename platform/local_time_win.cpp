/*
 * Wraps Microsoft's versions, which take the result first and return zero on success.
 */
#include "platform/local_time.h"

namespace tarnwick::platform {

bool LocalTime(std::time_t when, std::tm& out) {
    return localtime_s(&out, &when) == 0;
}

bool UtcTime(std::time_t when, std::tm& out) {
    return gmtime_s(&out, &when) == 0;
}

} // namespace tarnwick::platform
