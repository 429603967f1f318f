/*
 * Judges a file's privacy from its mode bits alone and words the problem for the user.
 */
#include "platform/file_privacy.h"

#include <cstdio>

namespace tarnwick::platform {
namespace {

// Permission bits: read and write for the group and for others.
constexpr std::uint32_t kReadByOthers = 0044;
constexpr std::uint32_t kWrittenByOthers = 0022;

std::string OctalMode(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

// Reading is named before writing: 0644 and 0666 both say read, 0620 says written. Execute bits do
// not count, so 0711 passes.
std::string ModeBitsProblem(std::uint32_t mode) {
    if ((mode & (kReadByOthers | kWrittenByOthers)) == 0) {
        return {};
    }
    const char* what =
        (mode & kReadByOthers) != 0 ? "can be read by others" : "can be written by others";
    return std::string(what) + " (mode " + OctalMode(mode) + "); chmod 600 it";
}

} // namespace tarnwick::platform
