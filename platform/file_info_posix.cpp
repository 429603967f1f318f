/*
 * Answers questions about paths through the POSIX file calls and leaves errno as the failing call
 * set it. StatusFromStat does the translation from the system's structure, and StatusOf chooses
 * whether a link or its target is looked at.
 */
#include "platform/file_info.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

FileStatus StatusFromStat(const struct stat& info) {
    FileStatus status;
    status.kind = S_ISREG(info.st_mode)   ? FileKind::Regular
                  : S_ISDIR(info.st_mode) ? FileKind::Directory
                  : S_ISLNK(info.st_mode) ? FileKind::SymbolicLink
                                          : FileKind::Other;
    status.size = static_cast<std::int64_t>(info.st_size);
    // 2 s and 5 ns join to 2000000005.
    status.modifiedNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    status.device = static_cast<std::uint64_t>(info.st_dev);
    status.fileNumber = static_cast<std::uint64_t>(info.st_ino);
    // The mask drops the file type bits and keeps the set-ID and sticky bits with the permissions.
    status.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
    status.ownedByUser = info.st_uid == ::getuid();
    return status;
}

std::optional<FileStatus> StatusOf(const std::string& path, bool followLinks) {
    struct stat info {};
    // Only lstat can yield the kind SymbolicLink, since stat looks through links.
    const int result = followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (result != 0) {
        return std::nullopt;
    }
    return StatusFromStat(info);
}

std::optional<std::string> LinkTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // st_size is normally the target's length, but links under /proc can report 0, hence the 256.
    // readlink adds no terminator, so its count sets the final length: "a/b" gives a buffer of 4
    // and n = 3.
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) {
        return std::nullopt;
    }
    link.resize(static_cast<std::size_t>(n));
    return link;
}

bool CanWriteInFolder(const std::string& folder) {
    // Making a file needs both write and search permission on the folder.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool CanRead(const std::string& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

std::optional<std::vector<std::string>> FolderEntries(const std::string& folder) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            // The entry may be overwritten by the next readdir, so the name is copied.
            names.emplace_back(name);
        }
    }
    return names;
}

bool MakeDirectory(const std::string& path, bool ownerOnly) {
    return ::mkdir(path.c_str(), ownerOnly ? 0700 : 0777) == 0;
}

bool RemoveFile(const std::string& path) {
    // For a symbolic link this removes the link and leaves its target.
    return ::unlink(path.c_str()) == 0;
}

bool TruncateFile(const std::string& path, std::int64_t size) {
    // A size beyond the end lengthens the file with zero bytes.
    return ::truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

} // namespace tarnwick::platform
