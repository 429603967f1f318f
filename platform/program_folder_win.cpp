#include "platform/program_folder.h"
#include "platform/win_path.h"

#include <windows.h>

namespace tarnwick::platform {

std::string ProgramFilePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return Utf8Of(buffer);
        }
        buffer.resize(buffer.size() * 2); // cut short: try a larger buffer
    }
    return {};
}

} // namespace tarnwick::platform
