// Where unfinished runs are kept: one saved run (run_journal.h) for each list file,
// in a folder of the user's data folder, and the lock that a run holds on its list
// while it is active, so that two processes never check one list at once.
//
//   ~/.local/share/Tarnwick/unfinished-runs/
//     3f9c...e1          the saved run over one list (path and contents)
//     3f9c...e1.lock     locked by the process whose run is active over it
//
// Lock files are never removed: removing one while another process opens it would let
// two processes hold "the" lock at once.
#pragma once

#include "check/run_journal.h"

#include <memory>
#include <string>
#include <vector>

namespace tarnwick {
namespace platform {
class FileLock;
}

// The folder of the unfinished runs, one file for each list file: "unfinished-runs/" in
// the user's data folder ($XDG_DATA_HOME/Tarnwick/, by default ~/.local/share/Tarnwick/).
std::string UnfinishedRunsFolder();

// Where the unfinished run over `list` is saved: a file in that folder named by the
// SHA-256 of the list's path and of its contents, so that each list keeps its own run
// and a run over one list never replaces another list's.
std::string UnfinishedRunPath(const ListFileIdentity& list);

// The one file in which earlier versions kept the one unfinished run of the user
// ("unfinished-run" in the data folder). MigrateLegacyUnfinishedRun moves a run found
// there to its place in the folder (one that is refused too, under the name
// "earlier-unfinished-run", so that it can still be discarded); SavedRunPaths and
// FindUnfinishedRun call it first.
std::string LegacyUnfinishedRunPath();
void MigrateLegacyUnfinishedRun();

// The files of the saved runs, the most recently saved first.
std::vector<std::string> SavedRunPaths();

// The saved run over the list file at `listPath` (absolute), with where it is saved in
// `savedAt`: the one whose list has the file's contents now when there is one, else the
// most recent over that path. Files that are refused are passed over.
bool FindUnfinishedRun(const std::string& listPath, UnfinishedRun& run, std::string& savedAt);

// A run's hold on its list file, while the run is active: an exclusive lock on
// "<saved run>.lock" (platform/file_lock.h), which the system releases when the
// process ends however it ends (a kill -9 included). The lock belongs to the open
// file, so a second hold from the same process is refused too. The lock file keeps the holder's
// process id, for the refusal.
class RunListLock {
public:
    // The hold for the run saved at `savedRunPath`, or null with the reason in `refusal`
    // (another process checks the same list now, or the lock file cannot be made).
    static std::unique_ptr<RunListLock> Take(const std::string& savedRunPath, std::string& refusal);
    ~RunListLock();
    RunListLock(const RunListLock&) = delete;
    RunListLock& operator=(const RunListLock&) = delete;

private:
    explicit RunListLock(std::unique_ptr<platform::FileLock> hold);
    std::unique_ptr<platform::FileLock> m_hold;
};

// Removes the saved run at `savedRunPath` unless another process's run holds its list
// now (that run saves over it in any case).
void DiscardUnfinishedRunAt(const std::string& savedRunPath);

} // namespace tarnwick
