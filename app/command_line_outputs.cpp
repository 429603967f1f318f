/*
 * Reports path problems as text, with an empty string meaning none. The folder check may create
 * directories as it goes, while the export check only passes on what ResolveExportTarget found.
 */
#include "app/command_line_outputs.h"

#include "check/export_target.h"
#include "platform/file_info.h"
#include "platform/native_text.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tarnwick {

std::string ResultsFolderProblem(const std::string& folder) {
    const std::optional<platform::FileStatus> link = platform::StatusOf(folder, false);
    // The errno test must directly follow the link-following StatusOf whose failure it reads; a
    // link failing for another reason than ENOENT goes on to create_directories.
    if (link && link->kind == platform::FileKind::SymbolicLink && !platform::StatusOf(folder) &&
        errno == ENOENT) {
        // create_directories would only say "File exists".
        std::error_code error;
        const std::filesystem::path target =
            std::filesystem::read_symlink(platform::FsPath(folder), error);
        return "it is a symbolic link to \"" + platform::PathOfFs(target) +
               "\", which does not exist";
    }
    const std::filesystem::path path = platform::FsPath(folder);
    std::error_code error;
    // A folder that already exists sets no error, so it still reaches the write test below.
    std::filesystem::create_directories(path, error);
    if (error) {
        if (std::filesystem::exists(path) && !std::filesystem::is_directory(path)) {
            return "it is not a folder";
        }
        return error.message();
    }
    if (!platform::CanWriteInFolder(folder)) {
        return std::strerror(errno);
    }
    return {};
}

std::string ExportPathProblem(const std::string& path) {
    return ResolveExportTarget(path).problem;
}

} // namespace tarnwick
