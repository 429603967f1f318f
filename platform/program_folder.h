#pragma once

#include <string>

namespace tarnwick::platform {

// The running program's file, UTF-8 (/proc/self/exe; GetModuleFileNameW); "" when
// the system does not say.
std::string ProgramFilePath();

// Whether `folder` (UTF-8, either separator) is where installed programs live, so that
// results never go there even when this process may write there (root, an elevated
// run, Wine): under /usr on Linux; under Program Files, Program Files (x86) or the
// Windows folder on Windows, letter case ignored.
bool IsSystemProgramFolder(const std::string& folder);

} // namespace tarnwick::platform
