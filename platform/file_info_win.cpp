/*
 * Answers questions about paths by opening handles or asking Win32 directly, and shapes the
 * results like their POSIX counterparts. Most failures pass through SetErrnoFromLastError, and
 * several functions return its result directly, so they rely on it being false. StatusFromHandle
 * does the translation for an open handle, while StatusOf opens and closes one around it.
 */
#include "platform/file_info.h"
#include "platform/win_path.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <windows.h>

namespace tarnwick::platform {

// The handle stays the caller's to close. When `*ok` is false the returned status holds only
// defaults and errno has been set.
FileStatus StatusFromHandle(HANDLE handle, bool* ok) {
    FileStatus status;
    BY_HANDLE_FILE_INFORMATION info{};
    *ok = GetFileInformationByHandle(handle, &info) != 0;
    if (!*ok) {
        SetErrnoFromLastError();
        return status;
    }
    // The reparse test comes first because a link to a folder carries both attributes and would
    // otherwise count as a folder.
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::SymbolicLink
                  : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::Directory
                                                                         : FileKind::Regular;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                            info.nFileSizeLow);
    // FILETIME counts 100 ns steps since 1601.
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime);
    // The subtraction moves the start from 1601 to 1970, and each step is 100 ns:
    // 116444736000000001 ticks give 100.
    status.modifiedNs = (ticks - 116444736000000000LL) * 100;
    status.device = info.dwVolumeSerialNumber;
    status.fileNumber =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // Only the read-only attribute affects these bits; access lists are not consulted, and
    // ownership below is assumed rather than looked up.
    status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600;
    status.ownedByUser = true;
    return status;
}

std::optional<FileStatus> StatusOf(const std::string& path, bool followLinks) {
    // BACKUP_SEMANTICS is what lets CreateFileW open a folder; OPEN_REPARSE_POINT opens the link
    // itself instead of following it.
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return std::nullopt;
    }
    bool ok = false;
    const FileStatus status = StatusFromHandle(handle, &ok);
    CloseHandle(handle);
    if (!ok) {
        return std::nullopt;
    }
    return status;
}

std::optional<std::string> LinkTarget(const std::string& path) {
    std::error_code error;
    // The overload with an error_code reports failure without throwing.
    const std::filesystem::path target = std::filesystem::read_symlink(WidePath(path), error);
    if (error) {
        errno = error.value() != 0 ? EINVAL : EIO;
        return std::nullopt;
    }
    return Utf8Of(target.wstring());
}

bool CanWriteInFolder(const std::string& folder) {
    // Windows grants by access lists that only an attempt reads rightly (a program
    // under Program Files may not write beside itself), so make and drop a file.
    const DWORD attributes = GetFileAttributesW(WidePath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return SetErrnoFromLastError();
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return false;
    }
    // The process id keeps two programs' probes apart, and CREATE_NEW below never touches a file
    // that already exists.
    const std::wstring probe =
        WidePath(folder) + L"\\.tarnwick-probe-" + std::to_wstring(GetCurrentProcessId());
    HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return SetErrnoFromLastError();
    }
    // DELETE_ON_CLOSE makes this the step that removes the probe.
    CloseHandle(handle);
    return true;
}

bool CanRead(const std::string& path) {
    // Sharing everything keeps this check from failing just because another program has the file
    // open for writing, if that program shares reading.
    HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return SetErrnoFromLastError();
    }
    CloseHandle(handle);
    return true;
}

std::optional<std::vector<std::string>> FolderEntries(const std::string& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((WidePath(folder) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return std::nullopt;
    }
    std::vector<std::string> names;
    // FindFirstFileW has already delivered an entry, so the body runs before the next one is
    // fetched.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(Utf8Of(name));
        }
    } while (FindNextFileW(search, &found));
    // A search handle must be closed by FindClose, not CloseHandle.
    FindClose(search);
    return names;
}

bool MakeDirectory(const std::string& path, bool /*ownerOnly: per-user folders*/) {
    // Null security attributes give the new folder the access list it inherits from its parent.
    return CreateDirectoryW(WidePath(path).c_str(), nullptr) || SetErrnoFromLastError();
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(WidePath(path).c_str()) || SetErrnoFromLastError();
}

bool TruncateFile(const std::string& path, std::int64_t size) {
    // OPEN_EXISTING means that a missing file is an error and is not created.
    HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return SetErrnoFromLastError();
    }
    LARGE_INTEGER at{};
    at.QuadPart = size;
    // SetEndOfFile cuts at the current position, so the pointer must be moved first; a size past
    // the end lengthens the file.
    const bool done = SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
    if (!done) {
        // Done before CloseHandle, which could replace the last error.
        SetErrnoFromLastError();
    }
    CloseHandle(handle);
    return done;
}

} // namespace tarnwick::platform
