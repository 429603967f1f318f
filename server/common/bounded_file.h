// Reading the small files that the companion programs name on their command lines.
#pragma once

#include <cstddef>
#include <string>

namespace tarnwick {

// A value read from a file, or why it cannot be used.
struct LoadedText {
    std::string value;
    std::string error;
};

// Reads a whole file of at most maxSize bytes; a larger file is refused without reading
// more than maxSize + 4096 bytes of it. `what` names the file in error texts ("lookup
// key" gives "cannot read the lookup key file PATH: ..."), which never repeat its contents.
LoadedText ReadBoundedFile(const std::string& path, std::size_t maxSize, const char* what);

} // namespace tarnwick
