#pragma once
// What the system says about a path: its kind, size, modification time and identity,
// whether it can be used, the names in a folder, and removing or cutting a file.
// Failures leave the reason in errno.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::platform {

enum class FileKind { Regular, Directory, SymbolicLink, Other };

struct FileStatus {
    FileKind kind = FileKind::Other;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // since 1970, UTC
    // Device and file number: equal for two names of one file.
    std::uint64_t device = 0;
    std::uint64_t fileNumber = 0;
    // POSIX permission bits (0600 on Windows, which has none for files).
    std::uint32_t permissions = 0;
    bool ownedByUser = false;
};

// The status of `path`; of the link itself rather than its target when
// `followLinks` is false.
std::optional<FileStatus> StatusOf(const std::string& path, bool followLinks = true);

// A link's target as written in it.
std::optional<std::string> LinkTarget(const std::string& path);

// Whether files can be made in `folder`, and whether `path` can be read.
bool CanWriteInFolder(const std::string& folder);
bool CanRead(const std::string& path);

// The names in `folder`, without "." and ".."; nullopt when it cannot be read.
std::optional<std::vector<std::string>> FolderEntries(const std::string& folder);

// Makes one folder (owner-only when `ownerOnly`); EEXIST when the name is taken.
bool MakeDirectory(const std::string& path, bool ownerOnly = false);

bool RemoveFile(const std::string& path);
bool TruncateFile(const std::string& path, std::int64_t size);

} // namespace tarnwick::platform
