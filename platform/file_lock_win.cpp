/*
 * Holds a lock file for as long as its handle stays open, by an exclusive lock on a single byte.
 * Take opens the file and tries the lock once, then either writes this process's id at the file's
 * start or reads the holder's from there. The Handle made first owns the open file throughout: an
 * early return closes it, and success moves it into the FileLock.
 */
#include "platform/file_lock.h"
#include "platform/win_path.h"

#include <string>
#include <windows.h>

namespace tarnwick::platform {

struct FileLock::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file); // closing the handle drops its lock
        }
    }
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
FileLock::~FileLock() = default;

namespace {

// The lock covers one byte far past the id text, so that reading the id is never
// refused by the lock itself.
constexpr DWORD kLockOffset = 0x7FFFFFF0;

} // namespace

FileLock::Outcome FileLock::Take(const std::string& path, std::unique_ptr<FileLock>& lock,
                                 std::string& holder) {
    auto handle = std::make_unique<Handle>();
    handle->file = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle->file == INVALID_HANDLE_VALUE) {
        SetErrnoFromLastError();
        return Outcome::Failed;
    }
    OVERLAPPED where{};
    where.Offset = kLockOffset;
    if (!::LockFileEx(handle->file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &where)) {
        // ERROR_LOCK_VIOLATION means that another handle has the byte; other codes are failures of
        // the call itself.
        if (::GetLastError() != ERROR_LOCK_VIOLATION) {
            SetErrnoFromLastError();
            return Outcome::Failed;
        }
        char buffer[32] = {};
        DWORD n = 0;
        OVERLAPPED start{};
        if (::ReadFile(handle->file, buffer, sizeof buffer - 1, &n, &start)) {
            holder.assign(buffer, n);
        }
        return Outcome::HeldElsewhere;
    }
    const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
    // The file is emptied before the write, or a shorter id would leave the tail of a longer one:
    // 987 over 12345 would leave a stray 5 on a second line.
    OVERLAPPED start{};
    DWORD written = 0;
    ::SetFilePointer(handle->file, 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(handle->file);
    ::WriteFile(handle->file, pid.data(), static_cast<DWORD>(pid.size()), &written, &start);
    lock.reset(new FileLock(std::move(handle)));
    return Outcome::Taken;
}

} // namespace tarnwick::platform
