#include "app/command_line_outputs.h"

#include "check/export_target.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

std::string ResultsFolderProblem(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
        ::stat(folder.c_str(), &info) != 0 && errno == ENOENT) {
        // create_directories would only say "File exists".
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(folder, error);
        return "it is a symbolic link to \"" + target.string() + "\", which does not exist";
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        if (std::filesystem::exists(folder) && !std::filesystem::is_directory(folder)) {
            return "it is not a folder";
        }
        return error.message();
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::strerror(errno);
    }
    return {};
}

std::string ExportPathProblem(const std::string& path) {
    return ResolveExportTarget(path).problem;
}

} // namespace tarnwick
