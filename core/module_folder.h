#pragma once

#include <string>

namespace tarnwick {

// The part of `path` up to and including its last separator ("/" or "\\");
// the whole path when it has none.
std::string FolderOfPath(const std::string& path);

// The folder of the running program file, with its trailing separator. Any thread.
std::string ModuleFolder();

} // namespace tarnwick
