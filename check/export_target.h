// The file an export is written to: a symbolic link followed to the file it names,
// and the checks that tell, before anything is looked up, that no file can be made
// there; and the removal of the temporary files an export killed before its rename
// left behind.
#pragma once

#include <string>

namespace tarnwick {

// Where an export to `path` goes, or why it cannot go there. A symbolic link (or a
// chain of them) is followed to the file it names, so that the export replaces that
// file and the link stays; a link's relative target is taken from the link's folder.
struct ExportTarget {
    std::string path;    // the file that is written; `path` itself when it is no link
    std::string problem; // "" when a file can be made there; otherwise why not
};

// Looks at the file system only: a folder, a device or other non-regular file, a
// missing or unwritable folder, or a loop of links is a problem. Any thread.
ExportTarget ResolveExportTarget(const std::string& path);

// The folder part of `path`: "." for a bare name, "/" for a file in the root.
std::string ExportFolderOf(const std::string& path);

// Removes the temporary files that an export to `path` (resolved as above) left when
// it was killed before its rename: regular files of this user beside the target named
// "<target's name>.<8 hex digits>.part", and nothing else. Returns how many it removed.
int RemoveStaleExportTemporaries(const std::string& path);

} // namespace tarnwick
