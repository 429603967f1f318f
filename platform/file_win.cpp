/*
 * Carries out a File's operations with Win32 calls on the HANDLE that m_handle keeps as a number.
 * When a call fails, SetErrnoFromLastError carries the reason over to errno, where callers look
 * for it on Linux too. Read and WriteAll work from the handle's own file pointer, which Open puts
 * at the end for Append and Truncate leaves at the new size.
 */
#include "platform/file.h"
#include "platform/win_path.h"

#include <cerrno>
#include <windows.h>

namespace tarnwick::platform {

FileStatus StatusFromHandle(HANDLE handle, bool* ok); // file_info_win.cpp

namespace {

HANDLE Native(WaitHandle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

File File::Open(const std::string& path, OpenMode mode, bool /*ownerOnly: per-user folders*/) {
    DWORD access = GENERIC_WRITE;
    DWORD disposition = OPEN_ALWAYS;
    switch (mode) {
    // ReadNonBlocking opens just as Read does here.
    case OpenMode::Read:
    case OpenMode::ReadNonBlocking:
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        break;
    case OpenMode::CreateNew:
        disposition = CREATE_NEW;
        break;
    case OpenMode::CreateOrEmpty:
        disposition = CREATE_ALWAYS;
        break;
    case OpenMode::Append:
        disposition = OPEN_ALWAYS;
        break;
    }
    const std::wstring wide = WidePath(path);
    // Others may read, write, rename and delete meanwhile, as on Linux.
    HANDLE handle =
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // This comes before GetFileAttributesW, which may replace the last error. CreateFileW
        // refuses a folder without naming the cause, so the attributes are asked and errno becomes
        // EISDIR.
        SetErrnoFromLastError();
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = EISDIR;
        }
        return File();
    }
    if (mode == OpenMode::Append) {
        LARGE_INTEGER zero{};
        SetFilePointerEx(handle, zero, nullptr, FILE_END);
    }
    return File(reinterpret_cast<WaitHandle>(handle));
}

std::int64_t File::Read(char* buffer, std::size_t size) {
    DWORD got = 0;
    // ReadFile counts in 32 bits, so one call asks for 1 GiB at most; a larger request gets a
    // short read.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(Native(m_handle), buffer, want, &got, nullptr)) {
        // A pipe whose writer has gone is at its end, as on Linux.
        if (GetLastError() == ERROR_BROKEN_PIPE) {
            return 0;
        }
        SetErrnoFromLastError();
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

bool File::WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        // Capped at 1 GiB a call as in Read: 2.5 GiB goes out in at least three rounds.
        const DWORD want =
            bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD put = 0;
        if (!WriteFile(Native(m_handle), bytes.data(), want, &put, nullptr)) {
            return SetErrnoFromLastError();
        }
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(put);
    }
    return true;
}

bool File::FlushToDisk() {
    return FlushFileBuffers(Native(m_handle)) || SetErrnoFromLastError();
}

bool File::Truncate(std::int64_t size) {
    LARGE_INTEGER at{};
    // SetEndOfFile cuts or extends the file at the file pointer, so the pointer has to move there
    // first.
    at.QuadPart = size;
    return (SetFilePointerEx(Native(m_handle), at, nullptr, FILE_BEGIN) &&
            SetEndOfFile(Native(m_handle))) ||
           SetErrnoFromLastError();
}

std::optional<FileStatus> File::Status() const {
    bool ok = false;
    FileStatus status = StatusFromHandle(Native(m_handle), &ok);
    if (!ok) {
        return std::nullopt;
    }
    return status;
}

// Does not wait for data: it only asks, with a zero timeout, whether the stop is signalled. The
// waiting is left to Read.
bool File::WaitReadable(WaitHandle stop) {
    return stop == kNoWaitHandle || WaitForSingleObject(Native(stop), 0) != WAIT_OBJECT_0;
}

bool File::Close() {
    if (m_handle == kNoWaitHandle) {
        return true;
    }
    HANDLE handle = Native(m_handle);
    // Cleared first, so that a second Close returns true without closing the handle again.
    m_handle = kNoWaitHandle;
    return CloseHandle(handle) || SetErrnoFromLastError();
}

} // namespace tarnwick::platform
