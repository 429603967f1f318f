/*
 * Saves bytes by filling, flushing and closing a temporary before it takes the target's name.
 */
#include "platform/durable_file.h"

#include "platform/file_info.h"
#include "platform/process.h"

#include <cerrno>
#include <cstring>

namespace tarnwick::platform {

std::string WriteFileDurably(const std::string& path, std::string_view bytes, bool ownerOnly) {
    // The process id in the name: two programs saving at once never share a temporary.
    const std::string temporary = path + "." + std::to_string(ProcessId()) + ".tmp";
    File file = File::Open(temporary, OpenMode::CreateOrEmpty, ownerOnly);
    if (!file.IsOpen()) {
        return std::strerror(errno);
    }
    bool written = file.WriteAll(bytes) && file.FlushToDisk();
    int error = written ? 0 : errno;
    // Close runs even after a failed write, but its error counts only when the earlier steps
    // succeeded, so the first cause is kept.
    if (!file.Close() && written) {
        written = false;
        error = errno;
    }
    if (written && !ReplaceFile(temporary, path)) {
        written = false;
        error = errno;
    }
    if (!written) {
        // The error was saved above because this call may change errno.
        RemoveFile(temporary);
        return std::strerror(error != 0 ? error : EIO);
    }
    return {};
}

} // namespace tarnwick::platform
