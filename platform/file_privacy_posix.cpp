/*
 * Answers from the permission bits in the status; the path is not needed.
 */
#include "platform/file_privacy.h"

namespace tarnwick::platform {

std::string OthersAccessProblem(const std::string& /*path*/, const FileStatus& status) {
    return ModeBitsProblem(status.permissions);
}

} // namespace tarnwick::platform
