#pragma once
// The user's own folders, UTF-8 without a trailing separator; "" when the system
// names none. Linux follows the XDG base directories, Windows its Known Folders.

#include <string>
#include <string_view>

namespace tarnwick::platform {

std::string UserConfigFolder();    // $XDG_CONFIG_HOME or ~/.config; %APPDATA%
std::string UserCacheFolder();     // $XDG_CACHE_HOME or ~/.cache; %LOCALAPPDATA%
std::string UserDocumentsFolder(); // ~/Documents; the Documents folder

// Where results go when the program's own folder cannot take them (not made yet):
// the per-user data folder on Linux (Qt's AppLocalDataLocation,
// ~/.local/share/<app>); Documents\<appFolder> on Windows, where users look for the
// files they made. "" when the system names none.
std::string FallbackResultsFolder(std::string_view appFolder);

// The name a program's settings file has on this system: "<stem>.conf", "<stem>.ini".
std::string SettingsFileName(std::string_view stem);

} // namespace tarnwick::platform
