/*
 * Works out where on disk each list file's saved run belongs, finds the runs that are there and
 * guards each with a lock. The file name ties the functions together: it is a hash of the list's
 * path and contents, and the lock sits beside it under that name plus ".lock". Listing first moves
 * a run from the older single-file place into the folder, and searching goes through that listing,
 * newest first. Removal goes through the lock, so a run in progress keeps its file.
 */
#include "check/saved_runs.h"

#include "codec/text_util.h"
#include "hashlist/sha256.h"
#include "platform/durable_file.h"
#include "platform/file_info.h"
#include "platform/file_lock.h"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

namespace tarnwick {
namespace {

std::string SystemReason(int error) {
    return std::strerror(error);
}

} // namespace

std::string UnfinishedRunsFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).absoluteFilePath(QStringLiteral("Tarnwick/unfinished-runs/")).toStdString() +
           "/";
}

// The first 16 bytes of the digest become 32 hex digits, and a list whose contents change gets
// another name. Changing the key or the cut would leave runs already saved under names that no
// longer match.
std::string UnfinishedRunPath(const ListFileIdentity& list) {
    // The path's length first, so that no two (path, contents) pairs give the same text.
    const std::string key = std::to_string(list.path.size()) + ":" + list.path + list.sha256;
    hashlist::Sha256 digest;
    digest.Update(key);
    std::string name;
    for (const char c : digest.Finish().substr(0, 16)) {
        // A plain char may be signed: 0x9C would be -100, and its shift by 4 would index before
        // the table. As unsigned it gives 9 and 12, hence "9c".
        const auto byte = static_cast<unsigned char>(c);
        name += kHexLower[byte >> 4];
        name += kHexLower[byte & 0x0F];
    }
    return UnfinishedRunsFolder() + name;
}

std::string LegacyUnfinishedRunPath() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(data).absoluteFilePath(QStringLiteral("Tarnwick/unfinished-run")).toStdString();
}

void MigrateLegacyUnfinishedRun() {
    const std::string legacy = LegacyUnfinishedRunPath();
    UnfinishedRun run;
    std::string refusal;
    const SavedRunState state = ReadUnfinishedRun(legacy, run, refusal);
    if (state == SavedRunState::None) {
        return;
    }
    // A refused file gives no list to name it by, so it gets a fixed name instead of a hash.
    const std::string target = state == SavedRunState::Found
                                   ? UnfinishedRunPath(run.list)
                                   : UnfinishedRunsFolder() + "earlier-unfinished-run";
    if (!QDir().mkpath(QString::fromStdString(UnfinishedRunsFolder()))) {
        return; // stays where it is, and is looked for again next time
    }
    // A rename within the data folder is atomic: the run is in one place or the other.
    // One saved there since by this version is newer, and wins.
    if (platform::StatusOf(target)) {
        platform::RemoveFile(legacy);
    } else {
        platform::ReplaceFile(legacy, target);
    }
}

std::vector<std::string> SavedRunPaths() {
    MigrateLegacyUnfinishedRun();
    const std::string folder = UnfinishedRunsFolder();
    std::vector<std::pair<std::int64_t, std::string>> found;
    const std::optional<std::vector<std::string>> names = platform::FolderEntries(folder);
    if (!names) {
        return {};
    }
    for (const std::string& name : *names) {
        if (name.starts_with('.') || name.ends_with(".lock") || name.ends_with(".tmp")) {
            continue;
        }
        const std::optional<platform::FileStatus> info = platform::StatusOf(folder + name);
        if (info && info->kind == platform::FileKind::Regular) {
            found.emplace_back(info->modifiedNs, folder + name);
        }
    }
    // Pairs compare by time first, so the newest comes first; equal times fall back to the path,
    // in descending order.
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<std::string> paths;
    for (auto& [time, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

bool FindUnfinishedRun(const std::string& listPath, UnfinishedRun& run, std::string& savedAt) {
    std::string error;
    const std::optional<ListFileIdentity> now = IdentifyListFile(listPath, error);
    bool found = false;
    for (const std::string& path : SavedRunPaths()) {
        UnfinishedRun saved;
        std::string refusal;
        if (ReadUnfinishedRun(path, saved, refusal) != SavedRunState::Found ||
            saved.list.path != listPath) {
            continue;
        }
        const bool current = now && saved.list.sha256 == now->sha256;
        // The first match is the newest and stays unless a later one has the list's present
        // contents. With a newer run over old contents and an older one over the present contents,
        // the first is taken, then replaced by the second, and the search ends. When the list file
        // cannot be identified, the newest match stands.
        if (!found || current) {
            run = std::move(saved);
            savedAt = path;
            found = true;
        }
        if (current) {
            break;
        }
    }
    return found;
}

std::unique_ptr<RunListLock> RunListLock::Take(const std::string& savedRunPath,
                                               std::string& refusal) {
    const std::string path = savedRunPath + ".lock";
    // With no slash in the path, npos + 1 wraps to 0: the folder is empty and none is made.
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!folder.empty() && !QDir().mkpath(QString::fromStdString(folder))) {
        refusal = "the lock file " + path + " cannot be made: cannot make its folder";
        return nullptr;
    }
    std::unique_ptr<platform::FileLock> hold;
    std::string holder;
    switch (platform::FileLock::Take(path, hold, holder)) {
    case platform::FileLock::Outcome::Taken:
        return std::unique_ptr<RunListLock>(new RunListLock(std::move(hold)));
    case platform::FileLock::Outcome::HeldElsewhere:
        holder = std::string(TrimAscii(holder));
        refusal = "another run of Tarnwick" +
                  (holder.empty() ? std::string() : " (process " + holder + ")") +
                  " is checking this list now";
        return nullptr;
    case platform::FileLock::Outcome::Failed:
        break;
    }
    refusal = "the lock file " + path + " cannot be locked: " + SystemReason(errno);
    return nullptr;
}

RunListLock::RunListLock(std::unique_ptr<platform::FileLock> hold) : m_hold(std::move(hold)) {}

RunListLock::~RunListLock() = default; // dropping the hold releases the list

void DiscardUnfinishedRunAt(const std::string& savedRunPath) {
    std::string refusal;
    // The lock is held until the removal is done, so no run can take the list in between. When it
    // is refused, nothing is removed and the caller is not told.
    if (const std::unique_ptr<RunListLock> lock = RunListLock::Take(savedRunPath, refusal)) {
        platform::RemoveFile(savedRunPath);
    }
}

} // namespace tarnwick
