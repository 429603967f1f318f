#include "check/saved_runs.h"

#include "codec/text_util.h"
#include "hashlist/sha256.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

std::string SystemReason(int error) {
    return std::strerror(error);
}

} // namespace

std::string UnfinishedRunsFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).absoluteFilePath(QStringLiteral("Tarnwick/unfinished-runs/")).toStdString() +
           "/";
}

std::string UnfinishedRunPath(const ListFileIdentity& list) {
    // The path's length first, so that no two (path, contents) pairs give the same text.
    const std::string key = std::to_string(list.path.size()) + ":" + list.path + list.sha256;
    hashlist::Sha256 digest;
    digest.Update(key);
    std::string name;
    for (const char c : digest.Finish().substr(0, 16)) {
        const auto byte = static_cast<unsigned char>(c);
        name += kHexLower[byte >> 4];
        name += kHexLower[byte & 0x0F];
    }
    return UnfinishedRunsFolder() + name;
}

std::string LegacyUnfinishedRunPath() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).absoluteFilePath(QStringLiteral("Tarnwick/unfinished-run")).toStdString();
}

void MigrateLegacyUnfinishedRun() {
    const std::string legacy = LegacyUnfinishedRunPath();
    UnfinishedRun run;
    std::string refusal;
    const SavedRunState state = ReadUnfinishedRun(legacy, run, refusal);
    if (state == SavedRunState::None) {
        return;
    }
    const std::string target = state == SavedRunState::Found
                                   ? UnfinishedRunPath(run.list)
                                   : UnfinishedRunsFolder() + "earlier-unfinished-run";
    if (!QDir().mkpath(QString::fromStdString(UnfinishedRunsFolder()))) {
        return; // stays where it is, and is looked for again next time
    }
    // A rename within the data folder is atomic: the run is in one place or the other.
    // One saved there since by this version is newer, and wins.
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        ::unlink(legacy.c_str());
    } else {
        ::rename(legacy.c_str(), target.c_str());
    }
}

std::vector<std::string> SavedRunPaths() {
    MigrateLegacyUnfinishedRun();
    const std::string folder = UnfinishedRunsFolder();
    std::vector<std::pair<std::int64_t, std::string>> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return {};
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        struct stat info {};
        if (name.starts_with('.') || name.ends_with(".lock") || name.ends_with(".tmp") ||
            ::stat((folder + name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        found.emplace_back(static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                               info.st_mtim.tv_nsec,
                           folder + name);
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<std::string> paths;
    for (auto& [time, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

bool FindUnfinishedRun(const std::string& listPath, UnfinishedRun& run, std::string& savedAt) {
    std::string error;
    const std::optional<ListFileIdentity> now = IdentifyListFile(listPath, error);
    bool found = false;
    for (const std::string& path : SavedRunPaths()) {
        UnfinishedRun saved;
        std::string refusal;
        if (ReadUnfinishedRun(path, saved, refusal) != SavedRunState::Found ||
            saved.list.path != listPath) {
            continue;
        }
        const bool current = now && saved.list.sha256 == now->sha256;
        if (!found || current) {
            run = std::move(saved);
            savedAt = path;
            found = true;
        }
        if (current) {
            break;
        }
    }
    return found;
}

std::unique_ptr<RunListLock> RunListLock::Take(const std::string& savedRunPath,
                                               std::string& refusal) {
    const std::string path = savedRunPath + ".lock";
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!folder.empty() && !QDir().mkpath(QString::fromStdString(folder))) {
        refusal = "the lock file " + path + " cannot be made: cannot make its folder";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        refusal = "the lock file " + path + " cannot be opened: " + SystemReason(errno);
        return nullptr;
    }
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        std::string holder;
        char buffer[32] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        if (n > 0) {
            holder = std::string(TrimAscii(std::string_view(buffer, static_cast<std::size_t>(n))));
        }
        ::close(fd);
        if (error == EWOULDBLOCK) {
            refusal = "another run of Tarnwick" +
                      (holder.empty() ? std::string() : " (process " + holder + ")") +
                      " is checking this list now";
        } else {
            refusal = "the lock file " + path + " cannot be locked: " + SystemReason(error);
        }
        return nullptr;
    }
    // The holder's process id, for the refusal another process gives; the lock holds
    // whether or not it is written.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return std::unique_ptr<RunListLock>(new RunListLock(fd));
}

RunListLock::~RunListLock() {
    ::close(m_fd); // drops the lock
}

void DiscardUnfinishedRunAt(const std::string& savedRunPath) {
    std::string refusal;
    if (const std::unique_ptr<RunListLock> lock = RunListLock::Take(savedRunPath, refusal)) {
        ::unlink(savedRunPath.c_str());
    }
}

} // namespace tarnwick
