#include "platform/user_folders.h"

#include <QStandardPaths>
#include <cstdlib>

namespace tarnwick::platform {
namespace {

// $<variable> when it is an absolute path, else $HOME/<fallback>; "" without either.
std::string XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/" + fallback;
    }
    return {};
}

} // namespace

std::string UserConfigFolder() {
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string UserCacheFolder() {
    return XdgFolder("XDG_CACHE_HOME", ".cache");
}

std::string UserDocumentsFolder() {
    return XdgFolder("XDG_DOCUMENTS_DIR", "Documents");
}

std::string FallbackResultsFolder(std::string_view) {
    // Qt's own data folder, named after the application as Qt knows it.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation).toStdString();
}

std::string SettingsFileName(std::string_view stem) {
    return std::string(stem) + ".conf";
}

} // namespace tarnwick::platform
