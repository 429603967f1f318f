/*
 * Turns a StoredList into one self-checking run of bytes and back, and moves those bytes to and
 * from disk. Saving goes from SaveList through SerializeStoredList into a temporary file that then
 * takes the target's place. Loading goes from LoadList through ReadSmallFile to ParseStoredList,
 * which ends by rebuilding the PrefixSet. The writer and the parser must agree on field order, on
 * widths and on what the digest covers: the header before it, then the block after it. Nothing is
 * kept in memory between calls.
 */
#include "hashlist/list_store_file.h"

#include "hashlist/sha256.h"
#include "hashlist/threat_lists.h"
#include "platform/durable_file.h"
#include "platform/file_info.h"
#include "platform/user_folders.h"

#include <cerrno>
#include <cstdint>
#include <vector>

namespace tarnwick::hashlist {
namespace {

// "TWHL" then format 1. A change of layout takes a new format number; older files
// then fail to load and the lists are fetched whole.
constexpr std::string_view kMagic = "TWHL";
constexpr std::uint32_t kFormat = 1;
constexpr std::size_t kDigestSize = 32;
// Versions are a few bytes in practice; the bound keeps a damaged size from asking
// for gigabytes.
constexpr std::uint32_t kMaxVersionSize = 64 * 1024;
// Far above any real 4-byte list (about a million prefixes each).
constexpr std::uint64_t kMaxPrefixes = 64ull * 1024 * 1024;

// Appends the low `bytes` bytes of `value`, most significant first: 0x0102 in 4 bytes becomes 00
// 00 01 02. Higher bits are dropped silently, so the width must suit the value.
void PutUint(std::string& out, std::uint64_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

// Reads fields front to back; every read fails once the bytes run out.
class Reader {
public:
    // Holds only a view: the bytes must outlive the reader and every part that Take hands out.
    explicit Reader(std::string_view bytes) : m_rest(bytes) {}

    // Big-endian, the reverse of PutUint. `bytes` may be 8 at most, since a ninth would push the
    // first one out of the value.
    std::optional<std::uint64_t> Uint(int bytes) {
        const std::optional<std::string_view> raw = Take(static_cast<std::size_t>(bytes));
        if (!raw) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (const char c : *raw) {
            // Without the unsigned cast, a byte such as 0xFF could be sign-extended where char is
            // signed and set all the higher bits.
            value = (value << 8) | static_cast<unsigned char>(c);
        }
        return value;
    }
    // A failed read consumes nothing, so a shorter read after it can still succeed. With 3 bytes
    // left, Uint(4) fails but Uint(1) works, which is why the parser has to check every field.
    std::optional<std::string_view> Take(std::size_t size) {
        if (size > m_rest.size()) {
            return std::nullopt;
        }
        const std::string_view part = m_rest.substr(0, size);
        m_rest.remove_prefix(size);
        return part;
    }
    std::size_t Left() const { return m_rest.size(); }

private:
    std::string_view m_rest;
};

// The name becomes part of a file path, so only names found in the known lists get through.
bool ValidName(std::string_view name) {
    return FindThreatList(name) != nullptr || IsWebRiskStoreName(name);
}

bool IsFolder(const std::string& path) {
    const std::optional<platform::FileStatus> info = platform::StatusOf(path);
    return info && info->kind == platform::FileKind::Directory;
}

// Creates `folder` and any missing parents; true when it exists afterwards. Both
// separators count, for Windows' paths; a part that cannot be made but is a folder
// already (a drive, say) is passed over.
bool MakeFolders(const std::string& folder) {
    // The search starts at 1 so that a leading slash does not yield an empty first part. "/a/b"
    // gives "/a", then "/a/b" on the last pass, when `slash` is npos and substr returns the whole
    // path.
    for (std::size_t slash = folder.find_first_of("/\\", 1);;
         slash = folder.find_first_of("/\\", slash + 1)) {
        const std::string part = folder.substr(0, slash);
        // errno means something only right after a failed MakeDirectory, so it is tested before
        // IsFolder makes further calls that could change it.
        if (!part.empty() && !platform::MakeDirectory(part, true) && errno != EEXIST &&
            !IsFolder(part)) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // EEXIST is also reported for a plain file of that name, so the whole path is checked once
    // more.
    return IsFolder(folder);
}

// Takes the size from the opened file, not from the path, so the size and the bytes belong to the
// same file even if the path is replaced meanwhile.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
    platform::File file = platform::File::Open(path, platform::OpenMode::Read);
    const std::optional<platform::FileStatus> info =
        file.IsOpen() ? file.Status() : std::optional<platform::FileStatus>();
    if (!info || info->kind != platform::FileKind::Regular ||
        static_cast<std::uint64_t>(info->size) > limit) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info->size), '\0');
    std::size_t done = 0;
    // One read may deliver less than was asked for, so reading goes on until the reported size is
    // reached.
    while (done < bytes.size()) {
        const std::int64_t got = file.Read(bytes.data() + done, bytes.size() - done);
        // Zero here means the file ended before its reported size; returning would leave zero
        // bytes at the tail.
        if (got <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

} // namespace

// Relative values are passed over, and so is an empty one, whose first character is the
// terminating null.
std::string CacheFolderFor(const char* xdgCacheHome, const char* home) {
    if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
        return std::string(xdgCacheHome) + "/Tarnwick";
    }
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/Tarnwick";
    }
    return {};
}

std::string CacheFolder() {
    const std::string base = platform::UserCacheFolder();
    // An empty base stays empty rather than becoming "/Tarnwick" at the root; SaveList and
    // LoadList both refuse an empty folder.
    return base.empty() ? std::string() : base + "/Tarnwick";
}

// The fields around the name and version take 25 bytes before the digest. A 3-byte name, a 5-byte
// version and two prefixes give a header of 33 bytes, then 32 of digest and 8 of block, 73 in all.
std::string SerializeStoredList(const StoredList& list) {
    std::string bytes(kMagic);
    PutUint(bytes, kFormat, 4);
    // The length is stored in a single byte, hence the cut at 255. A name that was cut no longer
    // equals the full name on reading, so such bytes are refused.
    const std::string_view name = std::string_view(list.name).substr(0, 255);
    PutUint(bytes, name.size(), 1);
    bytes += name;
    PutUint(bytes, list.version.size(), 4);
    bytes += list.version;
    PutUint(bytes, list.prefixes.size(), 4);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(list.lastUpdate.time_since_epoch());
    // A time before 1970 wraps to a large unsigned value here and comes back negative through the
    // cast in ParseStoredList.
    PutUint(bytes, static_cast<std::uint64_t>(seconds.count()), 8);

    std::string block;
    AppendPrefixBytes(list.prefixes.prefixes(), block);
    Sha256 digest;
    // `bytes` holds just the header at this point; the digest must be fed before it is appended
    // itself.
    digest.Update(bytes);
    digest.Update(block);
    bytes += digest.Finish();
    bytes += block;
    return bytes;
}

std::optional<StoredList> ParseStoredList(std::string_view bytes, std::string_view expectedName) {
    Reader reader(bytes);
    const std::optional<std::string_view> magic = reader.Take(kMagic.size());
    // A missing format number compares unequal to kFormat, so a file cut off here is refused too.
    if (!magic || *magic != kMagic || reader.Uint(4) != kFormat) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> nameSize = reader.Uint(1);
    // value_or lets this read go ahead without a size; the check below still refuses the file when
    // nameSize is missing.
    const std::optional<std::string_view> name = reader.Take(nameSize.value_or(0));
    if (!nameSize || !name || *name != expectedName) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> versionSize = reader.Uint(4);
    if (!versionSize || *versionSize > kMaxVersionSize) {
        return std::nullopt;
    }
    const std::optional<std::string_view> version = reader.Take(*versionSize);
    const std::optional<std::uint64_t> count = reader.Uint(4);
    const std::optional<std::uint64_t> seconds = reader.Uint(8);
    if (!version || !count || !seconds || *count > kMaxPrefixes) {
        return std::nullopt;
    }
    // What has been consumed so far is the header the digest covers, so this must be worked out
    // before the digest is taken.
    const std::size_t headerSize = bytes.size() - reader.Left();
    const std::optional<std::string_view> digest = reader.Take(kDigestSize);
    // The block must be exactly the rest of the file.
    if (!digest || reader.Left() != *count * 4) {
        return std::nullopt;
    }
    // Asking for exactly what is left cannot fail, so the result is dereferenced directly.
    const std::string_view block = *reader.Take(reader.Left());
    Sha256 check;
    check.Update(bytes.substr(0, headerSize));
    check.Update(block);
    if (check.Finish() != *digest) {
        return std::nullopt;
    }
    // The count has been matched against the bytes actually present, so a damaged count cannot
    // cause a large allocation.
    std::vector<std::uint32_t> prefixes(static_cast<std::size_t>(*count));
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        prefixes[i] = PrefixFromBytes(block.substr(i * 4, 4));
    }
    // The digest shows only that the bytes are as written; the order that searching relies on is
    // checked separately.
    std::optional<PrefixSet> set = PrefixSet::FromSorted(std::move(prefixes));
    if (!set) {
        return std::nullopt;
    }
    StoredList list;
    list.name = std::string(*name);
    list.version = std::string(*version);
    list.prefixes = std::move(*set);
    list.lastUpdate = std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<std::int64_t>(*seconds)));
    return list;
}

std::string ListFilePath(const std::string& folder, std::string_view name) {
    return folder + "/" + std::string(name) + ".hashlist";
}

bool SaveList(const std::string& folder, const StoredList& list) {
    // The name is checked first, so a refused one creates no folders.
    if (!ValidName(list.name) || folder.empty() || !MakeFolders(folder)) {
        return false;
    }
    const std::string target = ListFilePath(folder, list.name);
    std::string temporary;
    // Building the temporary name from the target path keeps both in one folder, so the replace
    // stays within one file system.
    platform::File file = platform::CreateTemporaryFile(target + ".", temporary);
    if (!file.IsOpen()) {
        return false;
    }
    // The data must be on disk before the replace makes it the list's file.
    bool done = file.WriteAll(SerializeStoredList(list)) && file.FlushToDisk();
    // Close comes first in the chain so that it runs even after a failed write. The replace
    // happens only when writing, flushing and closing have all succeeded.
    done = file.Close() && done && platform::ReplaceFile(temporary, target);
    if (!done) {
        platform::RemoveFile(temporary);
    }
    return done;
}

std::optional<StoredList> LoadList(const std::string& folder, std::string_view name) {
    if (!ValidName(name) || folder.empty()) {
        return std::nullopt;
    }
    // Header (bounded by the name and version limits) plus the largest accepted block.
    constexpr std::size_t kLimit = 4 + 4 + 1 + 255 + 4 + kMaxVersionSize + 4 + 8 + kDigestSize +
                                   static_cast<std::size_t>(kMaxPrefixes) * 4;
    // The limit comes to 65,848 bytes around the block plus 268,435,456 for the block itself; a
    // larger file is refused before memory is set aside for it.
    const std::optional<std::string> bytes = ReadSmallFile(ListFilePath(folder, name), kLimit);
    if (!bytes) {
        return std::nullopt;
    }
    // The name is compared with the one inside the file, so a file copied to another list's path
    // does not load.
    return ParseStoredList(*bytes, name);
}

} // namespace tarnwick::hashlist
