/*
 * Maps each of the user's folders to a Windows Known Folder and returns its path as UTF-8.
 */
#include "platform/user_folders.h"
#include "platform/win_path.h"

#include <initguid.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <windows.h>

namespace tarnwick::platform {
namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) {
        folder = Utf8Of(path);
    }
    // Freed on failure too, as the call requires; null is allowed.
    CoTaskMemFree(path);
    return folder;
}

} // namespace

std::string UserConfigFolder() {
    return KnownFolder(FOLDERID_RoamingAppData);
}

std::string UserCacheFolder() {
    return KnownFolder(FOLDERID_LocalAppData);
}

std::string UserDocumentsFolder() {
    return KnownFolder(FOLDERID_Documents);
}

std::string FallbackResultsFolder(std::string_view appFolder) {
    const std::string documents = UserDocumentsFolder();
    // Without this test an empty folder would give "\name", a path at the root of the current
    // drive.
    return documents.empty() ? std::string() : documents + "\\" + std::string(appFolder);
}

std::string SettingsFileName(std::string_view stem) {
    return std::string(stem) + ".ini";
}

} // namespace tarnwick::platform
