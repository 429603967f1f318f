#pragma once
// An exclusive, advisory hold on a lock file that the system drops when the process
// ends, however it ends (a kill -9 included): flock on Linux, LockFileEx on Windows.
// The file keeps the holder's process id as text, so that a refused caller can say
// who holds it.

#include <memory>
#include <string>

namespace tarnwick::platform {

class FileLock {
public:
    enum class Outcome { Taken, HeldElsewhere, Failed };

    // Opens (making it, owner-only, when missing) and locks `path` without waiting.
    // Taken: `lock` holds it and the file now reads this process's id. HeldElsewhere:
    // another open of the file holds it (another process, or this one a second time),
    // its id text in `holder`. Failed: errno says why.
    static Outcome Take(const std::string& path, std::unique_ptr<FileLock>& lock,
                        std::string& holder);

    ~FileLock(); // drops the hold
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    struct Handle;
    explicit FileLock(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

} // namespace tarnwick::platform
