/*
 * Gathers a file block by block and gives up as soon as the text passes the limit.
 */
#include "server/common/bounded_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tarnwick {

LoadedText ReadBoundedFile(const std::string& path, std::size_t maxSize, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {{},
                std::string("cannot read the ") + what + " file " + path + ": " +
                    std::strerror(errno)};
    }
    std::string text;
    char buffer[4096];
    // A short last block makes read fail with gcount still above 0: 5000 bytes arrive as 4096,
    // then 904.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > maxSize) {
            return {{},
                    std::string("the ") + what + " file " + path + " is larger than " +
                        std::to_string(maxSize) + " bytes"};
        }
    }
    // Reaching the end sets eofbit and failbit but not badbit, so an ordinary end does not land
    // here.
    if (in.bad()) {
        return {{}, std::string("cannot read the ") + what + " file " + path};
    }
    return {std::move(text), {}};
}

} // namespace tarnwick
