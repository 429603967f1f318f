/*
 * Reads files and result folders into memory for comparison, sets file permissions, and keeps a
 * temporary folder for as long as its object lives. Permissions and folder creation are written
 * twice: POSIX has chmod and mkdtemp, while the Windows code turns the mode bits into an access
 * list and creates the file anew with it, carrying the contents over through ReadFileBytes.
 */
#include "test_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
// windows.h first: the headers below need its types.
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace tarnwick::test {

// Binary mode keeps line ends as they are on Windows. A file that cannot be opened gives an empty
// string, just as an empty file does.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the folder's own files, not those in subfolders, keyed by bare name, so the order of the
// listing does not matter. "run-1.txt" is left out, "run-1.csv" is kept.
std::map<std::string, std::string> ReadFolderFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // A run's header file says when it ran: tests that read it do so by name.
        if (entry.is_regular_file() && !(name.starts_with("run-") && name.ends_with(".txt"))) {
            files[name] = ReadFileBytes(entry.path().string());
        }
    }
    return files;
}

// Makes texts comparable whatever the order of their lines: "b\na\n" gives "a", "b". Repeated
// lines stay, and a final line end adds no empty line.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Returns from inside the loop, so only the first entry is read. The listing has no fixed order,
// so the result is certain only when `results` holds a single run folder. An entry that is not a
// folder makes ReadFolderFiles throw; no entry at all gives an empty map.
std::map<std::string, std::string> ReadRunResultFiles(const std::string& results) {
    for (const auto& entry : std::filesystem::directory_iterator(results)) {
        return ReadFolderFiles(entry.path().string());
    }
    return {};
}

#ifdef _WIN32
namespace {

// Read, write and execute bits, as Windows' generic rights.
ACCESS_MASK RightsOf(unsigned bits) {
    return ((bits & 4) != 0 ? GENERIC_READ : 0) | ((bits & 2) != 0 ? GENERIC_WRITE : 0) |
           ((bits & 1) != 0 ? GENERIC_EXECUTE : 0);
}

} // namespace

// Failed means that a step went wrong; Unheld means that the file was written but the list read
// back from it lacks the entry asked for the group.
FileMode SetFileMode(const std::string& path, unsigned mode) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return FileMode::Failed;
    }
    DWORD size = 0;
    // This call has no buffer and only reports the size needed; the next one fills it.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string user(size, '\0');
    const bool haveUser = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    BYTE users[SECURITY_MAX_SID_SIZE];
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD usersSize = sizeof users;
    DWORD everyoneSize = sizeof everyone;
    if (!haveUser || !CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &usersSize) ||
        !CreateWellKnownSid(WinWorldSid, nullptr, everyone, &everyoneSize)) {
        return FileMode::Failed;
    }
    // In the order of the mode's digits: owner, group, others. The first pointer leads into
    // `user`, which must outlive the building of the list.
    const PSID sids[] = {reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, users, everyone};
    EXPLICIT_ACCESSW entries[3] = {};
    ULONG count = 0;
    for (int who = 0; who < 3; ++who) {
        // The shift is 6, 3, then 0, so mode 0640 gives 6 (read and write), 4 (read) and 0, which
        // gets no entry.
        const ACCESS_MASK rights = RightsOf((mode >> (6 - 3 * who)) & 7);
        if (rights == 0) {
            continue;
        }
        EXPLICIT_ACCESSW& entry = entries[count++];
        entry.grfAccessPermissions = rights;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.grfInheritance = NO_INHERITANCE;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.ptstrName = static_cast<LPWSTR>(sids[who]);
    }
    PACL acl = nullptr;
    if (SetEntriesInAclW(count, entries, nullptr, &acl) != ERROR_SUCCESS) {
        return FileMode::Failed;
    }
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
    // Protected, so that entries inherited from the parent folder cannot add rights the mode does
    // not give.
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    // Must be read before the delete below, as the new file is filled from this copy.
    const std::string bytes = ReadFileBytes(path);
    // UTF-16 never needs more units than UTF-8 needs bytes, so path.size() is room enough; the
    // resize then cuts it to the units written.
    std::wstring wide(path.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, path.data(),
                                                        static_cast<int>(path.size()), wide.data(),
                                                        static_cast<int>(wide.size()))));
    // CREATE_NEW fails on a name that exists, and the attributes' descriptor applies only to a
    // file being created.
    DeleteFileW(wide.c_str());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // The descriptor only points to the list, so it can be freed no earlier than after
    // CreateFileW.
    LocalFree(acl);
    if (file == INVALID_HANDLE_VALUE) {
        return FileMode::Failed;
    }
    DWORD written = 0;
    const bool wrote =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    CloseHandle(file);
    if (!wrote) {
        return FileMode::Failed;
    }
    // Whether the group's ACE, when one was asked for, is in the list the file kept.
    if ((mode & 070) == 0) {
        return FileMode::Set;
    }
    PACL kept = nullptr;
    PSECURITY_DESCRIPTOR keptDescriptor = nullptr;
    if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &kept, nullptr, &keptDescriptor) != ERROR_SUCCESS) {
        return FileMode::Failed;
    }
    bool held = false;
    for (DWORD i = 0; kept != nullptr && i < kept->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(kept, i, &ace) &&
            EqualSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, users)) {
            held = true;
        }
    }
    // `kept` points into this block, so it is freed after the loop and `kept` is not freed itself.
    LocalFree(keptDescriptor);
    return held ? FileMode::Set : FileMode::Unheld;
}

// Windows has no mkdtemp: a random name under the user's temporary folder, taken
// only if create_directory made it (it returns false for one that already exists).
TempFolder::TempFolder() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path =
            base / ("tarnwick-test-" + std::to_string(random()) + std::to_string(random()));
        if (std::filesystem::create_directory(path)) {
            m_path = path.generic_string();
            return;
        }
    }
    throw std::runtime_error("no fresh temporary folder");
}
#else
FileMode SetFileMode(const std::string& path, unsigned mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? FileMode::Set : FileMode::Failed;
}

TempFolder::TempFolder() {
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char pattern[] = "/tmp/tarnwick-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}
#endif

TempFolder::~TempFolder() {
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    // The unnamed stream is closed at the end of this statement, so the bytes are written out
    // before the path is returned. A file already there is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace tarnwick::test
