#pragma once
// Broken-down time, thread-safe (localtime_r / localtime_s).

#include <ctime>

namespace tarnwick::platform {

bool LocalTime(std::time_t when, std::tm& out);
bool UtcTime(std::time_t when, std::tm& out);

} // namespace tarnwick::platform
