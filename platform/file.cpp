#include "platform/file.h"

namespace tarnwick::platform {

std::optional<std::string> ReadRest(File& file) {
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const std::int64_t n = file.Read(buffer, sizeof buffer);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace tarnwick::platform
