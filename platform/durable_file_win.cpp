#include "platform/durable_file.h"
#include "platform/win_path.h"

#include <cerrno>
#include <random>
#include <windows.h>

// windows.h names its own ReplaceFile (a macro for ReplaceFileW); ours is meant here.
#undef ReplaceFile

namespace tarnwick::platform {

bool ReplaceFile(const std::string& from, const std::string& target) {
    // WRITE_THROUGH returns once the move is on disk: Windows cannot open a folder
    // to flush it, so this is how the rename becomes durable.
    return MoveFileExW(WidePath(from).c_str(), WidePath(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           SetErrnoFromLastError();
}

File CreateTemporaryFile(const std::string& prefix, std::string& path) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = prefix + std::to_string(random());
        File file = File::Open(name, OpenMode::CreateNew, true);
        if (file.IsOpen()) {
            path = name;
            return file;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    path.clear();
    return File();
}

} // namespace tarnwick::platform
