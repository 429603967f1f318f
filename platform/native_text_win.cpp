// Windows: the program's texts and paths are UTF-8, whatever the ANSI code page.
#include "platform/native_text.h"
#include "platform/win_path.h"

// shellapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace tarnwick::platform {

QString QStringOfText(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string TextOfQString(const QString& text) {
    return text.toUtf8().toStdString();
}

QString QStringOfPath(std::string_view path) {
    return QStringOfText(path);
}

std::string PathOfQString(const QString& path) {
    return TextOfQString(path);
}

std::filesystem::path FsPath(const std::string& path) {
    return std::filesystem::path(WidePath(path));
}

std::string PathOfFs(const std::filesystem::path& path) {
    return Utf8Of(path.wstring());
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        // The C runtime and the shell split the line alike; should they ever not,
        // argv is what the program was started with.
        if (wide != nullptr) {
            LocalFree(wide);
        }
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8Of(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

} // namespace tarnwick::platform
