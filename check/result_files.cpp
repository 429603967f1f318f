#include "check/result_files.h"

#include "core/app_state.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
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

std::string PrepareResultFolder(const std::string& programFolder, std::string* moved) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = ResultFolderName(local);

    const std::string path = programFolder + name;
    if (!IsSystemFolder(programFolder) && IsWritableFolder(programFolder) && MakeFolder(path) &&
        IsWritableFolder(path)) {
        return path;
    }
    // An installed program's folder is not writable, or is a system folder where no
    // user would look for results (even when root may write there): use the per-user
    // data folder.
    const QString dataFolder =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dataFolder.isEmpty() || !QDir().mkpath(dataFolder)) {
        return path;
    }
    const std::string fallback = QDir(dataFolder).absolutePath().toStdString() + "/" + name;
    MakeFolder(fallback);
    if (moved != nullptr) {
        *moved = "The results folder \"" + programFolder + "\" " +
                 (IsSystemFolder(programFolder) ? "is a system folder" : "cannot be written") +
                 ": the results go to \"" + fallback + "\" instead.";
    }
    return fallback;
}

bool IsSystemFolder(const std::string& folder) {
    return folder == "/usr" || folder.rfind("/usr/", 0) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC; // a write that takes nothing: the disk is full
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void AppendResultLineText(std::string& out, std::string_view url) {
    while (!url.empty()) {
        const std::size_t end = url.find_first_of("\r\n");
        out.append(url.substr(0, end));
        if (end == std::string_view::npos) {
            return;
        }
        out += url[end] == '\r' ? "%0D" : "%0A";
        url.remove_prefix(end + 1);
    }
}

WriteFailures AppendResults(const std::string& folder, std::mutex& fileLock,
                            const std::vector<ResultLine>& lines) {
    struct FileText {
        std::string bytes;
        std::vector<std::size_t> lines;
    };
    // Ordered by file name, so concurrent batches open files in one order.
    std::map<std::string, FileText> files;
    // Lines of a batch mostly share one verdict: its file is looked up once a run of them.
    std::string_view lastVerdict;
    FileText* into = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ResultLine& line = lines[i];
        if (line.verdict.empty() || line.url.empty()) {
            continue;
        }
        if (into == nullptr || line.verdict != lastVerdict) {
            into = &files[ResultFileName(std::string(line.verdict))];
            lastVerdict = line.verdict;
        }
        AppendResultLineText(into->bytes, line.url);
        into->bytes += "\r\n";
        into->lines.push_back(i);
    }
    WriteFailures failures;
    const auto fail = [&failures](const FileText& file, int error) {
        failures.lines += static_cast<int>(file.lines.size());
        failures.reason = std::strerror(error);
        failures.lineIndexes.insert(failures.lineIndexes.end(), file.lines.begin(),
                                    file.lines.end());
    };
    std::lock_guard lock(fileLock);
    for (const auto& [name, file] : files) {
        const std::string path = folder + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (fd < 0) {
            fail(file, errno);
            continue;
        }
        struct stat before {};
        const bool sized = fstat(fd, &before) == 0;
        const bool written = WriteAll(fd, file.bytes);
        if (!written) {
            const int error = errno != 0 ? errno : EIO;
            // Cut back what got in, so the file never ends in a torn line.
            if (sized) {
                static_cast<void>(ftruncate(fd, before.st_size));
            }
            fail(file, error);
        }
        struct stat after {};
        if (fstat(fd, &after) == 0) {
            failures.sizes.emplace_back(name, static_cast<std::int64_t>(after.st_size));
        }
        if (close(fd) != 0 && written && errno != EINTR) {
            fail(file, errno);
        }
    }
    std::sort(failures.lineIndexes.begin(), failures.lineIndexes.end());
    return failures;
}

void AppendResult(AppState& state, const std::string& verdict, const std::string& line) {
    const WriteFailures failures =
        AppendResults(state.ResultFolder(), state.ResultFileLock(), {{verdict, line}});
    if (failures.lines > 0) {
        state.Tally().AddUnwrittenLines(failures.lines, failures.reason);
    }
}

} // namespace tarnwick
