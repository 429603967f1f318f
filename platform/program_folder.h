#pragma once

#include <string>

namespace tarnwick::platform {

// The running program's file, UTF-8 (/proc/self/exe; GetModuleFileNameW); "" when
// the system does not say.
std::string ProgramFilePath();

} // namespace tarnwick::platform
