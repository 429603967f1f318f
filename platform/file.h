#pragma once
// An open file: the product's one way to read and write files by handle. Paths are
// UTF-8; on Windows they become wide at the call and every file is opened in binary
// mode, so "\r\n" is written as those two bytes. Failures leave the reason in errno
// (Windows' error codes are mapped to the nearest errno value).

#include "platform/file_info.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform {

// Something a wait can end on: a file descriptor on Linux, an event's HANDLE on
// Windows. kNoWaitHandle waits on nothing.
using WaitHandle = std::intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

enum class OpenMode {
    Read,            // existing file, reading
    ReadNonBlocking, // the same, but a FIFO opens without waiting for its writer
    CreateNew,       // a new file for writing; fails (EEXIST) when the name exists
    CreateOrEmpty,   // a file for writing, emptied when it exists
    Append,          // a file for writing at its end, made when missing
};

class File {
public:
    File() = default;
    // `ownerOnly`: a file this opens new is readable by its owner alone (0600),
    // otherwise by the usual umask (0666).
    static File Open(const std::string& path, OpenMode mode, bool ownerOnly = false);
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool IsOpen() const { return m_handle != kNoWaitHandle; }

    // Up to `size` bytes; 0 at the end, -1 on failure (EAGAIN when a non-blocking
    // file has nothing yet). Interrupted reads are retried.
    std::int64_t Read(char* buffer, std::size_t size);
    // Every byte, or false (ENOSPC when the system takes nothing).
    bool WriteAll(std::string_view bytes);
    // The written bytes reach the disk (fsync / FlushFileBuffers).
    bool FlushToDisk();
    bool Truncate(std::int64_t size);
    std::optional<FileStatus> Status() const;
    // Waits until the file can be read or `stop` is signalled; false for the latter.
    // Files on Windows are always ready.
    bool WaitReadable(WaitHandle stop);
    // Closes it; false when the close reports an error the writes did not.
    bool Close();

private:
    friend File CreateTemporaryFile(const std::string& prefix, std::string& path);
    explicit File(WaitHandle handle) : m_handle(handle) {}
    WaitHandle m_handle = kNoWaitHandle;
};

File CreateTemporaryFile(const std::string& prefix, std::string& path); // durable_file.h

// Reads the whole of an open file.
std::optional<std::string> ReadRest(File& file);

} // namespace tarnwick::platform
