/*
 * Cuts a path after its last separator of either kind, which gives the running program file's
 * folder.
 */
#include "core/module_folder.h"

#include "platform/program_folder.h"

namespace tarnwick {

std::string FolderOfPath(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string ModuleFolder() {
    return FolderOfPath(platform::ProgramFilePath());
}

} // namespace tarnwick
