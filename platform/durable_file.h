#pragma once
// Files that are either wholly the old or wholly the new bytes after a crash: write
// a temporary beside the target, flush it to disk, and replace the target in one
// step (rename / MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
// then flush the folder where the system allows it.

#include "platform/file.h"

#include <string>
#include <string_view>

namespace tarnwick::platform {

// Replaces `target` with `from` in one step, also when `target` exists; errno on
// failure. The folder is flushed afterwards so that the rename itself is durable.
bool ReplaceFile(const std::string& from, const std::string& target);

// Makes a new, owner-only file whose name is `prefix` and a unique ending; its name
// in `path`. Not open (IsOpen false) on failure.
File CreateTemporaryFile(const std::string& prefix, std::string& path);

// Writes `bytes` to `path` through a flushed temporary and ReplaceFile. "" or the
// reason in the system's words; the temporary never stays behind.
std::string WriteFileDurably(const std::string& path, std::string_view bytes,
                             bool ownerOnly = false);

} // namespace tarnwick::platform
