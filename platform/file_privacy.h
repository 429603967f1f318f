#pragma once
// Whether anyone but a file's owner may read or write it, for files that hold a
// secret: by the permission bits on Linux, by the file's access list (DACL) on
// Windows, where the owner, SYSTEM and the Administrators group (who can take any
// file anyway) do not count as others.

#include "platform/file_info.h"

#include <cstdint>
#include <string>

namespace tarnwick::platform {

// Why the file at `path` (whose status is `status`) is not private: "" when it is,
// else "can be read by others (mode 0644); chmod 600 it" or, on Windows,
// "can be read by others (Everyone may read it); ..." with the way to fix it. A
// file whose access list cannot be read is not private either.
std::string OthersAccessProblem(const std::string& path, const FileStatus& status);

// The same by POSIX permission bits alone.
std::string ModeBitsProblem(std::uint32_t mode);

} // namespace tarnwick::platform
