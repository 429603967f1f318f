// Linux: the program's bytes are the system's; Qt decodes them by the locale.
#include "platform/native_text.h"

#include <QFile>

namespace tarnwick::platform {

// The length goes along, so the view needs no NUL at its end.
QString QStringOfText(std::string_view bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string TextOfQString(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

// Uses QFile's coding for file names, the one Qt itself applies when it opens a file.
QString QStringOfPath(std::string_view path) {
    return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

std::string PathOfQString(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A path is narrow inside here, so the bytes go in and come back unchanged.
std::filesystem::path FsPath(const std::string& path) {
    return std::filesystem::path(path);
}

std::string PathOfFs(const std::filesystem::path& path) {
    return path.string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace tarnwick::platform
