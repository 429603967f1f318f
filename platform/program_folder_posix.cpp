/*
 * Asks the kernel for the program's path and compares folders by text alone.
 */
#include "platform/program_folder.h"

#include <climits>
#include <unistd.h>

namespace tarnwick::platform {

std::string ProgramFilePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    // readlink writes no terminator, so n sets the length.
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool IsSystemProgramFolder(const std::string& folder) {
    return folder == "/usr" || folder.rfind("/usr/", 0) == 0;
}

} // namespace tarnwick::platform
