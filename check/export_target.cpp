/*
 * Follows an export path through its symbolic links to the file that would be written, and checks
 * that the folder there can take it. ResolveExportTarget walks link by link and then tests the
 * last path's folder. RemoveStaleExportTemporaries starts from the same walk, so it searches
 * beside the real file and not beside the link. Paths are split at the last slash as plain text,
 * and parts such as ".." are left in place.
 */
#include "check/export_target.h"

#include "platform/file_info.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace tarnwick {
namespace {

std::string SystemReason(int error) {
    return std::strerror(error);
}

// Links followed before a chain counts as a loop, as the kernel counts them.
constexpr int kMaxLinkHops = 40;

// A path that ends in a slash gives an empty name, which RemoveStaleExportTemporaries turns away.
std::string NameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<name>.<8 hex digits>.part": the name an export gives its temporary beside `name`.
bool IsTemporaryName(const std::string& entry, const std::string& name) {
    constexpr std::size_t kHexDigits = 8;
    // The 5 is the length of ".part": for "out.csv" this makes 7 + 1 + 8 + 5 = 21, as in
    // "out.csv.0a1b2c3d.part". Comparing lengths first also keeps the indexing below in range.
    const std::size_t length = name.size() + 1 + kHexDigits + 5;
    if (entry.size() != length || !entry.starts_with(name) || entry[name.size()] != '.' ||
        !entry.ends_with(".part")) {
        return false;
    }
    for (std::size_t i = name.size() + 1; i < name.size() + 1 + kHexDigits; ++i) {
        // strchr also finds the terminating zero of the digit string, so a zero byte needs its own
        // test. Capital hex digits are refused.
        if (std::strchr("0123456789abcdef", entry[i]) == nullptr || entry[i] == '\0') {
            return false;
        }
    }
    return true;
}

} // namespace

ExportTarget ResolveExportTarget(const std::string& path) {
    ExportTarget target{path, {}};
    // Which file the problem is about, when a link led there.
    const auto problem = [&path, &target](const std::string& reason) {
        target.problem = target.path == path
                             ? reason
                             : "it is a symbolic link to \"" + target.path + "\", and " + reason;
        return target;
    };
    for (int hops = 0;; ++hops) {
        const std::optional<platform::FileStatus> info = platform::StatusOf(target.path, false);
        if (!info) {
            // A missing file is no problem, even at the end of a link: the path the link names is
            // then the new file.
            if (errno != ENOENT) {
                return problem(SystemReason(errno));
            }
            break; // a new file
        }
        if (info->kind == platform::FileKind::SymbolicLink) {
            // Hops count from 0, so 40 links are followed and a 41st is reported as a loop.
            if (hops == kMaxLinkHops) {
                return problem(SystemReason(ELOOP));
            }
            const std::optional<std::string> link = platform::LinkTarget(target.path);
            if (!link) {
                return problem(SystemReason(errno));
            }
            // A link at "/a/b/out.csv" to "../c/x.csv" becomes "/a/b/../c/x.csv". The loop then
            // looks at that path afresh, as it may be a link itself.
            target.path =
                link->starts_with('/') ? *link : ExportFolderOf(target.path) + "/" + *link;
            continue;
        }
        if (info->kind == platform::FileKind::Directory) {
            return problem("it is a folder");
        }
        if (info->kind != platform::FileKind::Regular) {
            return problem("it is not a regular file");
        }
        break;
    }
    const std::string folder = ExportFolderOf(target.path);
    const std::optional<platform::FileStatus> info = platform::StatusOf(folder);
    if (!info) {
        return problem("its folder \"" + folder + "\" cannot be used: " + SystemReason(errno));
    }
    if (info->kind != platform::FileKind::Directory) {
        return problem("\"" + folder + "\" is not a folder");
    }
    if (!platform::CanWriteInFolder(folder)) {
        return problem("its folder \"" + folder + "\" cannot be written: " + SystemReason(errno));
    }
    return target;
}

std::string ExportFolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/x.csv" the slash is at 0 and the cut would be empty, so the root is named outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

int RemoveStaleExportTemporaries(const std::string& path) {
    const ExportTarget target = ResolveExportTarget(path);
    const std::string folder = ExportFolderOf(target.path);
    const std::string name = NameOf(target.path);
    const std::optional<std::vector<std::string>> entries = platform::FolderEntries(folder);
    // With an empty name, an entry such as ".0a1b2c3d.part" would match, although it belongs to no
    // target.
    if (!entries || name.empty()) {
        return 0;
    }
    int removed = 0;
    for (const std::string& entryName : *entries) {
        if (!IsTemporaryName(entryName, name)) {
            continue;
        }
        const std::string file = folder + "/" + entryName;
        // Looks at the entry itself, so a symbolic link with a matching name is not a regular file
        // and stays.
        const std::optional<platform::FileStatus> info = platform::StatusOf(file, false);
        if (info && info->kind == platform::FileKind::Regular && info->ownedByUser &&
            platform::RemoveFile(file)) {
            ++removed;
        }
    }
    return removed;
}

} // namespace tarnwick
