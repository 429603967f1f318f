// Files in tests: a throw-away folder, and reading files back as bytes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarnwick::test {

// Gives a file the access of POSIX permission bits `mode`: chmod on Linux; on
// Windows the file is made again with its bytes and a protected access list of its
// own (no inherited ACEs): an ACE for this user from the owner bits, one for
// BUILTIN\Users from the group bits and one for Everyone from the others' bits.
// Wine keeps a file's access as its Unix mode, set only when the file is made, and
// has no group in it: there a BUILTIN\Users ACE is dropped, and the answer is
// Unheld. Failed when the system refuses.
enum class FileMode { Set, Unheld, Failed };
FileMode SetFileMode(const std::string& path, unsigned mode);

// The whole file as bytes; "" when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Every regular file of a folder, by name, with its bytes, but for the header files
// of runs ("run-*.txt").
std::map<std::string, std::string> ReadFolderFiles(const std::string& folder);

// The lines of a text, sorted: parallel workers write a result file's lines in any order.
std::vector<std::string> SortedLines(const std::string& text);

// ReadFolderFiles of the one run folder a check wrote under `results`; empty when none.
std::map<std::string, std::string> ReadRunResultFiles(const std::string& results);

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
