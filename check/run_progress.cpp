#include "check/run_progress.h"

#include "check/run_control.h"
#include "check/run_header.h"
#include "check/saved_runs.h"
#include "core/app_state.h"
#include "platform/file_info.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSaveInterval = std::chrono::seconds(2);
constexpr int kCopyChunk = 4096;

// The result files of `folder` (regular files ending in ".txt", the runs' header files
// left out) and their lengths; empty when the folder cannot be read.
std::map<std::string, std::int64_t> ResultFilesIn(const std::string& folder) {
    std::map<std::string, std::int64_t> files;
    const std::optional<std::vector<std::string>> names = platform::FolderEntries(folder);
    if (!names) {
        return files;
    }
    for (const std::string& name : *names) {
        if (!name.ends_with(".txt") || IsRunHeaderFileName(name)) {
            continue;
        }
        const std::optional<platform::FileStatus> info = platform::StatusOf(folder + name);
        if (info && info->kind == platform::FileKind::Regular) {
            files.emplace(name, info->size);
        }
    }
    return files;
}

// The lengths each result file is cut to on resume, or why that cannot be done: a file
// shorter than saved lost lines of saved rows, which checking again would not mend.
std::string ResultFileCuts(const UnfinishedRun& run, std::map<std::string, std::int64_t>& cuts) {
    const std::map<std::string, std::int64_t> now = ResultFilesIn(run.resultFolder);
    for (const auto& [name, saved] : run.resultFiles) {
        const auto found = now.find(name);
        const std::int64_t size = found == now.end() ? 0 : found->second;
        if (size < saved) {
            return "the result file " + run.resultFolder + name +
                   (found == now.end() ? " is missing" : " is shorter than when it was saved");
        }
    }
    for (const auto& [name, size] : now) {
        const auto saved = run.resultFiles.find(name);
        const std::int64_t keep = saved == run.resultFiles.end() ? 0 : saved->second;
        if (size > keep) {
            cuts.emplace(name, keep);
        }
    }
    return {};
}

class RunProgress final : public RunProgressRecord {
public:
    RunProgress(AppState& state, std::string path, UnfinishedRun run,
                std::unique_ptr<RunListLock> lock)
        : m_state(state), m_path(std::move(path)), m_lock(std::move(lock)), m_run(std::move(run)) {
        for (std::uint32_t i = 0; i < m_run.verdicts.texts.size(); ++i) {
            m_textIndex.emplace(m_run.verdicts.texts[i], i);
        }
    }

    void Record(const AppliedVerdicts& applied) {
        std::lock_guard lock(m_mutex);
        auto& rows = m_run.verdicts.rows;
        for (const AppliedVerdicts::Group& group : applied.committed) {
            const std::uint32_t reason = TextIndex(group.reason);
            // Rows of a batch mostly share their status: one lookup a run of them.
            const std::string* lastStatus = nullptr;
            std::uint32_t status = 0;
            for (std::size_t i = 0; i < group.rows.size(); ++i) {
                const auto row = static_cast<std::size_t>(group.rows[i]);
                if (row < rows.size()) {
                    if (lastStatus == nullptr || *lastStatus != group.statuses[i]) {
                        lastStatus = &group.statuses[i];
                        status = TextIndex(*lastStatus);
                    }
                    rows[row] = {status, reason};
                }
            }
        }
        for (const auto& [name, size] : applied.resultFileSizes) {
            m_run.resultFiles[name] = size;
        }
        ++m_changes;
    }

    // `force`: now, waiting for a save under way; otherwise only when one is due and
    // no other save is being written.
    void Save(bool force) {
        std::unique_lock saving(m_saveMutex, std::defer_lock);
        if (force) {
            saving.lock();
        } else if (!saving.try_lock() || Clock::now() - m_lastSave < m_interval) {
            return;
        }
        const Clock::time_point started = Clock::now();
        UnfinishedRun copy;
        std::uint64_t changes = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_discarded || (m_saved && m_changes == m_savedChanges)) {
                return;
            }
            // Copied out, so that encoding a million rows never holds up a batch.
            copy = m_run;
            changes = m_changes;
        }
        const std::string error = WriteFileAtomically(m_path, EncodeUnfinishedRun(copy));
        m_lastSave = Clock::now();
        // A list whose verdicts change from row to row makes a large file: the worker that
        // saves spends at most about a tenth of its time on it.
        m_interval = std::max<Clock::duration>(kSaveInterval, (m_lastSave - started) * 10);
        if (error.empty()) {
            m_saved = true;
            m_savedChanges = changes;
        } else if (!m_errorShown) {
            m_errorShown = true;
            m_state.ShowMessageLater("The run's progress could not be saved in \"" + m_path +
                                     "\": " + error + ". The run cannot be resumed after a crash.");
        }
    }

    void Discard() override {
        std::lock_guard saving(m_saveMutex);
        {
            std::lock_guard lock(m_mutex);
            m_discarded = true;
        }
        // Once the run is over, another process may have taken the list up since: its
        // run is then left alone.
        if (m_lock) {
            platform::RemoveFile(m_path);
        } else {
            DiscardUnfinishedRunAt(m_path);
        }
    }

    // The run is over: another process may check the list now.
    void ReleaseList() {
        std::lock_guard saving(m_saveMutex);
        m_lock.reset();
    }

private:
    // m_mutex held.
    // Looked up before anything is made: a row's text is almost always known already,
    // and emplace would build (and allocate) a node for every row under the lock.
    std::uint32_t TextIndex(const std::string& text) {
        if (const auto found = m_textIndex.find(text); found != m_textIndex.end()) {
            return found->second;
        }
        const auto index = static_cast<std::uint32_t>(m_run.verdicts.texts.size());
        m_textIndex.emplace(text, index);
        m_run.verdicts.texts.push_back(text);
        return index;
    }

    AppState& m_state; // owns this object
    const std::string m_path;

    std::mutex m_saveMutex;              // held across one file write; taken before m_mutex
    std::unique_ptr<RunListLock> m_lock; // while the run is active
    Clock::time_point m_lastSave{};
    Clock::duration m_interval = kSaveInterval;
    bool m_saved = false;
    std::uint64_t m_savedChanges = 0;
    bool m_errorShown = false;

    std::mutex m_mutex; // held for memory work only, also under the counters lock
    UnfinishedRun m_run;
    std::unordered_map<std::string, std::uint32_t> m_textIndex;
    std::uint64_t m_changes = 0;
    bool m_discarded = false;
};

RunProgress* ProgressOf(const std::shared_ptr<RunProgressRecord>& record) {
    return dynamic_cast<RunProgress*>(record.get());
}

// The rows' verdicts as they are in the store, copied a chunk at a time.
SavedRows CurrentVerdicts(AppState& state, std::uint64_t generation, int rowCount) {
    SavedRows saved;
    saved.rows.resize(static_cast<std::size_t>(rowCount));
    std::unordered_map<std::string, std::uint32_t> index{{std::string(), 0}};
    const auto indexOf = [&saved, &index](const std::string& text) {
        const auto [it, added] =
            index.emplace(text, static_cast<std::uint32_t>(saved.texts.size()));
        if (added) {
            saved.texts.push_back(text);
        }
        return it->second;
    };
    std::vector<RowStore::RowCopy> chunk;
    for (int first = 0; first < rowCount; first += kCopyChunk) {
        if (!state.Rows().CopyRows(generation, first, kCopyChunk, chunk)) {
            break;
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const RowStore::RowCopy& row = chunk[i];
            // A row out for lookup has no verdict yet. A row that repeats an earlier
            // row's URL is saved as none: it takes that row's verdict when the saved ones
            // are put back, so a stale verdict of its own can never outlive its first
            // row's new one.
            if (!row.repeated && !row.status.empty() && row.status != kVerdictChecking) {
                saved.rows[static_cast<std::size_t>(first) + i] = {indexOf(row.status),
                                                                   indexOf(row.failure)};
            }
        }
    }
    return saved;
}

} // namespace

std::string BeginRunProgress(AppState& state, bool keepVerdicts) {
    const ListSource source = state.GetListSource();
    if (source.path.empty()) {
        state.DiscardRunProgress();
        return {};
    }
    std::string error;
    const std::optional<ListFileIdentity> list = IdentifyListFile(source.path, error);
    if (!list || list->size != source.size || list->modifiedNs != source.modifiedNs) {
        // The file is no longer the one the rows came from: a resume could not find them,
        // so the run saves nothing.
        state.DiscardRunProgress();
        return {};
    }
    const std::string path = UnfinishedRunPath(*list);
    std::string refusal;
    std::unique_ptr<RunListLock> lock = RunListLock::Take(path, refusal);
    if (!lock) {
        return "The list " + source.path + " cannot be checked now: " + refusal + ".";
    }
    // A new run replaces this list's unfinished run, and those saved over the file as it
    // was before it changed, which could never be resumed.
    state.DiscardRunProgress();
    for (const std::string& saved : SavedRunPaths()) {
        UnfinishedRun other;
        std::string otherRefusal;
        if (saved != path &&
            ReadUnfinishedRun(saved, other, otherRefusal) == SavedRunState::Found &&
            other.list.path == source.path) {
            DiscardUnfinishedRunAt(saved);
        }
    }
    UnfinishedRun run;
    run.list = *list;
    run.resultFolder = state.ResultFolder();
    run.resultFiles = ResultFilesIn(run.resultFolder);
    const int rowCount = state.GetRowCount();
    if (keepVerdicts) {
        run.verdicts = CurrentVerdicts(state, state.GetListGeneration(), rowCount);
    } else {
        run.verdicts.rows.resize(static_cast<std::size_t>(rowCount));
    }
    auto progress = std::make_shared<RunProgress>(state, path, std::move(run), std::move(lock));
    progress->Save(true);
    state.SetRunProgress(std::move(progress));
    return {};
}

void RecordBatch(AppState& state, const AppliedVerdicts& applied) {
    if (RunProgress* progress = ProgressOf(state.RunProgress())) {
        progress->Record(applied);
    }
}

void SaveRunProgressIfDue(AppState& state) {
    if (RunProgress* progress = ProgressOf(state.RunProgress())) {
        progress->Save(false);
    }
}

void EndRunProgress(AppState& state, bool finished) {
    // A run whose rows all have a verdict, none of them "check failed", is over: nothing
    // is left for a resume or a re-check of the failed rows to do.
    if (finished && !state.GetSettings().keepFinishedRun &&
        state.CountRowsWithStatus(kVerdictCheckFailed) == 0) {
        state.DiscardRunProgress();
    } else if (RunProgress* progress = ProgressOf(state.RunProgress())) {
        progress->Save(true);
    }
    if (RunProgress* progress = ProgressOf(state.RunProgress())) {
        progress->ReleaseList();
    }
}

int RowsKeptOnResume(const SavedRows& rows) {
    int kept = 0;
    for (const auto& [status, reason] : rows.rows) {
        if (status != 0 && status < rows.texts.size() &&
            rows.texts[status] != kVerdictCheckFailed) {
            ++kept;
        }
    }
    return kept;
}

std::string ResumeProblem(const UnfinishedRun& run) {
    if (std::string change = ListFileChange(run.list); !change.empty()) {
        return change;
    }
    std::map<std::string, std::int64_t> cuts;
    return ResultFileCuts(run, cuts);
}

bool ApplySavedVerdicts(AppState& state, const UnfinishedRun& run) {
    const auto& rows = run.verdicts.rows;
    if (static_cast<std::size_t>(state.GetRowCount()) != rows.size()) {
        return false;
    }
    const std::uint64_t generation = state.GetListGeneration();
    // Only the first row of each URL is given its verdict: the rows that repeat it take
    // the same one with it. A file saved before they were left out may hold an older
    // verdict for them (a "check failed" that their first row has since outgrown).
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<int>> groups;
    std::vector<RowStore::RowCopy> chunk;
    for (int first = 0; first < static_cast<int>(rows.size()); first += kCopyChunk) {
        if (!state.Rows().CopyRows(generation, first, kCopyChunk, chunk)) {
            return false;
        }
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            const std::size_t row = static_cast<std::size_t>(first) + i;
            if (rows[row].first != 0 && !chunk[i].repeated) {
                groups[rows[row]].push_back(static_cast<int>(row));
            }
        }
    }
    for (const auto& [verdict, members] : groups) {
        const std::string& reason = run.verdicts.texts[verdict.second];
        const std::vector<std::string> statuses(members.size(), run.verdicts.texts[verdict.first]);
        if (!state.CommitRowStatuses(
                generation, members, statuses,
                reason.empty() ? nullptr : std::make_shared<const std::string>(reason))) {
            return false;
        }
    }
    return true;
}

std::string CutResultFiles(const UnfinishedRun& run) {
    std::map<std::string, std::int64_t> cuts;
    if (std::string problem = ResultFileCuts(run, cuts); !problem.empty()) {
        return problem;
    }
    for (const auto& [name, size] : cuts) {
        const std::string file = run.resultFolder + name;
        if (!platform::TruncateFile(file, size)) {
            return "the result file " + file + " cannot be cut back: " + std::strerror(errno);
        }
    }
    return {};
}

std::string ResumeRun(AppState& state, const UnfinishedRun& run) {
    if (std::string problem = CutResultFiles(run); !problem.empty()) {
        return problem;
    }
    return OnResume(state, run.resultFolder);
}

} // namespace tarnwick
