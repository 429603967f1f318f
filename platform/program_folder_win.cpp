/*
 * Finds the running program's path and tells whether a folder lies at or below one of three system
 * folders. Both sides of that comparison go through ComparableFolder, so separators, letter case
 * and trailing backslashes do not matter.
 */
#include "platform/program_folder.h"
#include "platform/win_path.h"

#include <algorithm>
#include <cwctype>
#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

namespace tarnwick::platform {
namespace {

// The path in one spelling for comparing: backslashes, lower case, no trailing one.
std::wstring ComparableFolder(std::wstring path) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    std::transform(path.begin(), path.end(), path.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

std::wstring KnownFolderWide(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) {
        folder = path;
    }
    // The buffer is the caller's to free even when the call failed; freeing null does nothing.
    CoTaskMemFree(path);
    return folder;
}

} // namespace

std::string ProgramFilePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        // A result equal to the buffer's size means the path was cut short. Sizes double from 260,
        // so the eighth attempt has 33280 characters, above Windows' limit of 32767 for long
        // paths.
        if (n < buffer.size()) {
            buffer.resize(n);
            return Utf8Of(buffer);
        }
        buffer.resize(buffer.size() * 2); // cut short: try a larger buffer
    }
    return {};
}

bool IsSystemProgramFolder(const std::string& folder) {
    const std::wstring path = ComparableFolder(WidePath(folder));
    if (path.empty()) {
        return false;
    }
    for (REFKNOWNFOLDERID id :
         {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows}) {
        const std::wstring system = ComparableFolder(KnownFolderWide(id));
        // The added backslash keeps c:\windowsold from matching c:\windows. An unknown folder is
        // skipped, because an empty name would match any path starting with a backslash.
        if (!system.empty() && (path == system || path.rfind(system + L'\\', 0) == 0)) {
            return true;
        }
    }
    return false;
}

} // namespace tarnwick::platform
