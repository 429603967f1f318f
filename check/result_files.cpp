#include "check/result_files.h"

#include "app/window/brindlemark_dlg.h"

#include <QDir>
#include <QStandardPaths>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// Room for ".txt" within the 255-byte name limit of common file systems.
constexpr size_t kMaxVerdictNameBytes = 200;

bool IsForbiddenInFileName(unsigned char c) {
    switch (c) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

bool MakeFolder(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        return S_ISDIR(info.st_mode);
    }
    return mkdir(path.c_str(), 0777) == 0;
}

bool IsWritableFolder(const std::string& path) {
    return access(path.c_str(), W_OK | X_OK) == 0;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::string ResultFolderName(const std::tm& localDate) {
    char buffer[128];
    const size_t n = std::strftime(buffer, sizeof buffer, "Result_%Y-%m-%d/", &localDate);
    return std::string(buffer, n);
}

std::string ResultFileName(const std::string& verdict) {
    std::string name = verdict.substr(0, kMaxVerdictNameBytes);
    for (char& c : name) {
        if (IsForbiddenInFileName(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name + ".txt";
}

std::string PrepareResultFolder(const std::string& programFolder) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = ResultFolderName(local);

    const std::string path = programFolder + name;
    if (IsWritableFolder(programFolder) && MakeFolder(path) && IsWritableFolder(path)) {
        return path;
    }
    // An installed program's folder is not writable: use the per-user data folder.
    const QString dataFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder)) {
        return path;
    }
    const std::string fallback = QDir(dataFolder).absolutePath().toStdString() + "/" + name;
    MakeFolder(fallback);
    return fallback;
}

void AppendResult(CBrindlemarkDlg& dlg, const std::string& verdict, const std::string& line) {
    if (verdict.empty() || line.empty()) {
        return;
    }
    const std::string path = dlg.m_strResultFolder + ResultFileName(verdict);
    const std::string record = line + "\r\n";
    std::lock_guard lock(dlg.m_csResultFile);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;
    }
    WriteAll(fd, record);
    close(fd);
}

} // namespace tarnwick
