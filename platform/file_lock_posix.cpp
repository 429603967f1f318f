#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::platform {

struct FileLock::Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) {
            ::close(fd); // flock locks belong to the open file: closing drops the hold
        }
    }
};

FileLock::FileLock(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
FileLock::~FileLock() = default;

FileLock::Outcome FileLock::Take(const std::string& path, std::unique_ptr<FileLock>& lock,
                                 std::string& holder) {
    auto handle = std::make_unique<Handle>();
    handle->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (handle->fd < 0) {
        return Outcome::Failed;
    }
    int result = 0;
    do {
        result = ::flock(handle->fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        if (errno != EWOULDBLOCK) {
            return Outcome::Failed;
        }
        char buffer[32] = {};
        const ssize_t n = ::pread(handle->fd, buffer, sizeof buffer - 1, 0);
        holder.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        return Outcome::HeldElsewhere;
    }
    // The holder's id is a courtesy for the refusal: the hold stands whether or not
    // it is written.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(handle->fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(handle->fd, pid.data(), pid.size(), 0);
    }
    lock.reset(new FileLock(std::move(handle)));
    return Outcome::Taken;
}

} // namespace tarnwick::platform
