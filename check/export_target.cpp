#include "check/export_target.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

std::string SystemReason(int error) {
    return std::strerror(error);
}

// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int kMaxLinkHops = 40;

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<name>.<8 hex digits>.part": the name an export gives its temporary beside `name`.
bool IsTemporaryName(const std::string& entry, const std::string& name) {
    constexpr std::size_t kHexDigits = 8;
    const std::size_t length = name.size() + 1 + kHexDigits + 5;
    if (entry.size() != length || !entry.starts_with(name) || entry[name.size()] != '.' ||
        !entry.ends_with(".part")) {
        return false;
    }
    for (std::size_t i = name.size() + 1; i < name.size() + 1 + kHexDigits; ++i) {
        if (std::strchr("0123456789abcdef", entry[i]) == nullptr || entry[i] == '\0') {
            return false;
        }
    }
    return true;
}

} // namespace

ExportTarget ResolveExportTarget(const std::string& path) {
    ExportTarget target{path, {}};
    // Which file the problem is about, when a link led there.
    const auto problem = [&path, &target](const std::string& reason) {
        target.problem = target.path == path
                             ? reason
                             : "it is a symbolic link to \"" + target.path + "\", and " + reason;
        return target;
    };
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(target.path.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                return problem(SystemReason(errno));
            }
            break; // a new file
        }
        if (S_ISLNK(info.st_mode)) {
            if (hops == kMaxLinkHops) {
                return problem(SystemReason(ELOOP));
            }
            std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1,
                             '\0');
            const ssize_t n = ::readlink(target.path.c_str(), link.data(), link.size());
            if (n < 0) {
                return problem(SystemReason(errno));
            }
            link.resize(static_cast<std::size_t>(n));
            target.path = link.starts_with('/') ? link : ExportFolderOf(target.path) + "/" + link;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            return problem("it is a folder");
        }
        if (!S_ISREG(info.st_mode)) {
            return problem("it is not a regular file");
        }
        break;
    }
    const std::string folder = ExportFolderOf(target.path);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return problem("its folder \"" + folder + "\" cannot be used: " + SystemReason(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        return problem("\"" + folder + "\" is not a folder");
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return problem("its folder \"" + folder + "\" cannot be written: " + SystemReason(errno));
    }
    return target;
}

std::string ExportFolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

int RemoveStaleExportTemporaries(const std::string& path) {
    const ExportTarget target = ResolveExportTarget(path);
    const std::string folder = ExportFolderOf(target.path);
    const std::string name = NameOf(target.path);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir || name.empty()) {
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string entryName = entry->d_name;
        if (!IsTemporaryName(entryName, name)) {
            continue;
        }
        const std::string file = folder + "/" + entryName;
        struct stat info {};
        if (::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::getuid() && ::unlink(file.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace tarnwick
