#include "core/module_folder.h"

#include <climits>
#include <unistd.h>

namespace tarnwick {

std::string FolderOfPath(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(0, slash + 1);
}

std::string ModuleFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    return FolderOfPath(std::string(buffer, static_cast<size_t>(n)));
}

} // namespace tarnwick
