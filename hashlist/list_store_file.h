// One hash list kept on disk between runs, in the cache folder: a small header (magic,
// format version, list name, version bytes, prefix count, time of the last successful
// update, SHA-256 of the rest) and the prefixes as one block of big-endian 4-byte
// values. Written to a temporary file in the same folder, flushed to disk and renamed
// over the old one, so a crash leaves the old file or the new one, never a mix.
// Reading verifies everything and gives nothing for a damaged, cut or foreign file.
// Safe on any thread; two writers of the same list must not run at once.
#pragma once

#include "hashlist/prefix_set.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::hashlist {

struct StoredList {
    std::string name;    // one of kThreatLists, or a store name of kWebRiskLists
    std::string version; // the opaque version the list came with
    PrefixSet prefixes;
    std::chrono::system_clock::time_point lastUpdate; // whole seconds are kept
};

// "$XDG_CACHE_HOME/Tarnwick" when that variable holds an absolute path, otherwise
// "$HOME/.cache/Tarnwick"; "" when neither is usable.
std::string CacheFolder();
// The same rule over given values (either may be null).
std::string CacheFolderFor(const char* xdgCacheHome, const char* home);

// The file's bytes, and their reading back; nullopt unless every size adds up, the
// magic and format version are ours, the name is `expectedName` and the digest holds.
std::string SerializeStoredList(const StoredList& list);
std::optional<StoredList> ParseStoredList(std::string_view bytes, std::string_view expectedName);

// "<folder>/<name>.hashlist".
std::string ListFilePath(const std::string& folder, std::string_view name);

// Writes the list's file, creating the folder (mode 0700) when needed. false on any
// failure, and then the old file, if any, is untouched. The name must be one of
// kThreatLists or a store name of kWebRiskLists.
bool SaveList(const std::string& folder, const StoredList& list);
// The stored list `name`; nullopt when there is none or it does not verify.
std::optional<StoredList> LoadList(const std::string& folder, std::string_view name);

} // namespace tarnwick::hashlist
