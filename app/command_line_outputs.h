// What a command-line check looks at before its first lookup, so that a run whose
// results or export could not be kept fails at once, with the path and the reason,
// rather than after the whole list was looked up.
#pragma once

#include <string>

namespace tarnwick {

// Why `folder` (the --results folder) cannot hold the dated result folders; "" when it
// can. A missing folder is made first. A symbolic link to a missing target, or a path
// that names a file, is said to be so.
std::string ResultsFolderProblem(const std::string& folder);

// Why no export can be written to `path` ("" when it can): it (or the file a symbolic
// link at it names) is a folder or not a regular file, or its folder is missing or
// cannot be written.
std::string ExportPathProblem(const std::string& path);

} // namespace tarnwick
