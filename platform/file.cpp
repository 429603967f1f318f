#include "platform/file.h"

namespace tarnwick::platform {

// Moving and closing look only at the handle, the same on both systems; Close is
// each system's own.
File::File(File&& other) noexcept : m_handle(other.m_handle) {
    other.m_handle = kNoWaitHandle;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        other.m_handle = kNoWaitHandle;
    }
    return *this;
}

File::~File() {
    Close();
}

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
