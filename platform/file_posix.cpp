/*
 * Carries out a File's operations with POSIX calls on the descriptor kept in m_handle. A failed
 * system call leaves its reason in errno, and the caller gets false, -1, nullopt or an empty File.
 * Read, WriteAll and WaitReadable begin again when a signal interrupts them (EINTR).
 */
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::platform {

FileStatus StatusFromStat(const struct stat& info); // file_info_posix.cpp

File File::Open(const std::string& path, OpenMode mode, bool ownerOnly) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read:
        flags |= O_RDONLY;
        break;
    // Opening a FIFO this way does not wait for a writer. Read can then give -1 with EAGAIN, so
    // WaitReadable comes first.
    case OpenMode::ReadNonBlocking:
        flags |= O_RDONLY | O_NONBLOCK;
        break;
    case OpenMode::CreateNew:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    case OpenMode::CreateOrEmpty:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case OpenMode::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    }
    // The umask narrows these bits: 0666 under 022 makes a 0644 file. They count only when the
    // file is made here; an existing one keeps its mode.
    const int fd = ::open(path.c_str(), flags, ownerOnly ? 0600 : 0666);
    return fd < 0 ? File() : File(fd);
}

std::int64_t File::Read(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(m_handle), buffer, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

bool File::WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(m_handle), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC; // a write that takes nothing: the disk is full
            }
            return false;
        }
        // A write may take only a part: when 4 of 10 bytes are taken, the next round sends the
        // other 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool File::FlushToDisk() {
    return ::fsync(static_cast<int>(m_handle)) == 0;
}

bool File::Truncate(std::int64_t size) {
    return ::ftruncate(static_cast<int>(m_handle), static_cast<off_t>(size)) == 0;
}

std::optional<FileStatus> File::Status() const {
    struct stat info {};
    if (::fstat(static_cast<int>(m_handle), &info) != 0) {
        return std::nullopt;
    }
    return StatusFromStat(info);
}

bool File::WaitReadable(WaitHandle stop) {
    const int stopFd = static_cast<int>(stop);
    pollfd entries[2] = {{static_cast<int>(m_handle), POLLIN, 0}, {stopFd, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(entries, stopFd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The stop is looked at first, so it wins when both are ready.
        if (stopFd >= 0 && entries[1].revents != 0) {
            return false;
        }
        // An error in poll itself is left for read to report.
        if (n < 0 || entries[0].revents != 0) {
            // Any event will do, POLLHUP and POLLERR too, so that Read meets the end or the error.
            return true;
        }
    }
}

bool File::Close() {
    if (m_handle == kNoWaitHandle) {
        return true;
    }
    const int fd = static_cast<int>(m_handle);
    // Cleared before the close, so that a second Close cannot hit a descriptor number since given
    // to another file.
    m_handle = kNoWaitHandle;
    // After EINTR the descriptor is gone on Linux; the data is not lost.
    return ::close(fd) == 0 || errno == EINTR;
}

} // namespace tarnwick::platform
