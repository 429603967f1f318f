// Files in tests: a throw-away folder, and reading files back as bytes.
#pragma once

#include <map>
#include <string>

namespace tarnwick::test {

// Windows keeps who may read a file in its ACL, not in mode bits, and chmod there
// sets no more than read-only: the cases that give a file to others are POSIX's.
#ifdef _WIN32
constexpr bool kModeBitsGuardFiles = false;
#else
constexpr bool kModeBitsGuardFiles = true;
#endif

// The whole file as bytes; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Every regular file of a folder, by name, with its bytes, but for the header files
// of runs ("run-*.txt").
std::map<std::string, std::string> ReadFolderFiles(const std::string& folder);

// A folder for one test's files under /tmp, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes `bytes` to the file `name` in the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

} // namespace tarnwick::test
