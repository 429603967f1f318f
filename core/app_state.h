// The state that every thread of the program shares: the URL rows, the run's
// counters and cursor, the workers, the lookup set-up from the maker's service,
// the result folder, and the texts and button states that the window shows.
//
// Workers, the loader and the preparation thread work on this object; the window
// renders it. Every member is private. Plain operations take their own short
// lock, have taken effect when they return and never wait for the UI thread.
// The run's compound steps go through the With* accessors, which hand out the
// guarded data only while its lock is held. Lock order, outermost first:
// threads, then next row, then counters, then result files; the operations'
// own locks come last and are never held across a call out.
#pragma once

#include "core/row_store.h"
#include "core/run_state.h"
#include "core/settings.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick {

// The four status panes, left to right.
enum class Pane { State, Threads, Summary, Detail };
inline constexpr int kPaneCount = 4;

// The window's push buttons. "Check Failed Again" starts a run too: it is enabled
// exactly when Start is. "Open Results Folder" is always enabled.
enum class Button { Load, Start, Stop, CheckFailedAgain, OpenResults };

// Told (on the thread that made the change, with no lock held) that something to
// show has changed. The window implements it to schedule a refresh.
class StateObserver {
public:
    // Rows, a pane, a button or the message queue changed.
    virtual void StateChanged() = 0;
    // A pane's text was set, as it happens (the window shows only the latest at each
    // refresh; tests and benchmarks record every text).
    virtual void StatusTextSet(Pane /*pane*/, const std::string& /*text*/) {}

protected:
    ~StateObserver() = default;
};

// What the maker's service told the program at start-up: the lookup key, the
// request format, how many workers a run starts and which lookup API they use.
struct LookupSetup {
    std::string m_strLookupKey;
    std::string m_strRequestFormat;
    int m_nCheckThreads = 1;
    SafeBrowsingApi m_eLookupApi = SafeBrowsingApi::V4;
    // Web Risk only: calls a minute (0: kWebRiskDefaultCallsPerMinute) and whether the
    // extended-coverage social-engineering list is asked too.
    int m_nCallsPerMinute = 0;
    bool m_bExtendedCoverage = false;
    // Web Risk's bill: the uris.search calls the project made this month before the run
    // (-1: not known) and the most paid calls a run makes without asking (0: no cap).
    std::int64_t m_nCallsThisMonth = -1;
    std::int64_t m_nMaxCalls = 0;
    // Asked by the local Web Risk mode after its local pass with the hashes.search calls
    // it is about to make; false: it makes none. Set by the window and the command line
    // before the run starts (empty: the calls go on). Any worker may call it.
    std::function<bool(std::int64_t hashSearchCalls)> m_fnHashSearchGate;
};

// Where a run takes its next rows (guarded by the next-row lock).
struct RowCursor {
    int m_nNextRow = 0;
    std::uint64_t m_nRunGeneration = 0; // the list the run checks
    bool m_bRecheckOnly = false;        // the run takes only rows that show "check failed"
};

// The counts of a run (guarded by the counters lock).
struct RunCounters {
    int m_nChecked = 0;
    int m_nRed = 0;
    int m_nNotAUrl = 0; // rows whose text names no URL, among the checked ones
    int m_nFailedBatchesInARow = 0;
};

// The workers of a run (guarded by the threads lock).
struct WorkerCount {
    int m_nThreadCount = 0;    // shown in the threads pane
    int m_nWorkersToStart = 0; // started but not yet counted
};

// What a lookup mode keeps from run to run (the local mode's hash lists and its cache of
// full hashes). Defined by the check engine; the state only owns it.
class LookupResources {
public:
    virtual ~LookupResources() = default;
};

// The file the rows were loaded from, as it was when the load read it: what a run's
// saved progress names so that it can be resumed over the same, unchanged list.
struct ListSource {
    std::string path; // absolute; "" when the rows came from no file (standard input)
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // modification time, nanoseconds since the epoch
};

// The saved progress of the current run, kept by the check engine; the state only owns
// it, so that a new list can drop it.
class RunProgressRecord {
public:
    virtual ~RunProgressRecord() = default;
    // The rows it describes are gone: it is removed from disk and saves nothing more.
    virtual void Discard() = 0;
};

class AppState {
public:
    explicit AppState(Settings settings = {});
    // Waits for the threads started through StartThread: they use this state.
    ~AppState();
    // Closes the preparation wait and waits for every thread started through
    // StartThread to end; what the destructor does, for an owner that must outlive them.
    void EndThreads();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Read by every thread without a lock: ReplaceSettings changes them only while no
    // thread started through StartThread is alive.
    const Settings& GetSettings() const { return m_settings; }
    // UI thread: takes `settings` in place of the current ones when no counted thread
    // is alive (no load, run, export or preparation) and no load or run is active;
    // false, changing nothing, otherwise. The ends of those threads are ordered before the change
    // by the lock that counts them, and the next thread starts after it.
    bool ReplaceSettings(Settings settings);

    // Set once on the UI thread before any thread starts, cleared after they end.
    void SetObserver(StateObserver* observer);

    // The rows; any thread.
    int GetRowCount() const;
    void ClearRows();
    void AddRow(int row, std::string url);
    void AddRow(int row, std::string url, const RowStore::RowOrigin& origin);
    std::string GetRowUrl(int row) const;
    void SetRowStatus(int row, std::string text);
    std::string GetRowStatus(int row) const;
    // Why the row's check failed; "" when it did not.
    std::string GetRowFailure(int row) const;
    // The list's generation, and batch taking and judging tied to it (see RowStore).
    std::uint64_t GetListGeneration() const;
    RowStore::Batch TakeRows(std::uint64_t generation, int& nextRow,
                             const RowStore::BatchLimits& limits, const std::string& markStatus);
    int CountRowsWithStatus(const std::string& status) const;
    void ClearRowStatuses();
    bool CommitRowStatuses(std::uint64_t generation, const std::vector<int>& rows,
                           const std::vector<std::string>& statuses,
                           const std::shared_ptr<const std::string>& failure,
                           std::vector<int>* repeats = nullptr);
    // The store itself, for the list model on the UI thread.
    RowStore& Rows() { return m_rows; }

    // What the window shows; any thread.
    void SetStatusText(Pane pane, std::string text);
    std::string StatusText(Pane pane) const;
    void EnableButton(Button button, bool enabled);
    bool IsButtonEnabled(Button button) const;
    // Whether the last run left rows without a verdict, which "Check Failed Again" then
    // checks too (its label says so).
    void SetRowsLeftUnchecked(bool left);
    // The state of the local mode's hash lists ("lists: 5 · 1,234,567 prefixes · updated
    // 12 min ago"), shown as the tooltip of pane 0.
    void SetListsState(std::string text);
    // A warning box that the UI thread shows at its next refresh step.
    void ShowMessageLater(std::string text);

    // UI thread: what changed since the last call, for one refresh step.
    struct UiChanges {
        std::array<bool, kPaneCount> paneChanged{};
        std::array<std::string, kPaneCount> paneTexts; // set where paneChanged
        bool buttonsChanged = false;
        bool load = false, start = false, stop = false;
        bool rowsLeft = false;  // Check Failed Again also takes rows never checked
        std::string listsState; // the local mode's hash lists, for pane 0's tooltip
    };
    UiChanges TakeUiChanges();
    // UI thread: the oldest message not yet shown, if any.
    bool TakeMessage(std::string& text);

    // Runs `body` on a detached thread that this object counts, so that it can
    // outlive no state (see the destructor) and tests can wait for it.
    void StartThread(std::function<void()> body);
    // True when every counted thread has ended within `timeout`.
    bool WaitForThreads(std::chrono::milliseconds timeout);

    // What the program is doing. A load and a run may overlap only while a load
    // waits for the run it replaces to end.
    bool IsLoading() const;
    bool IsRunActive() const;
    bool IsBusy() const { return IsLoading() || IsRunActive(); }
    // True while a run is active and nobody asked it to stop: workers go on.
    bool KeepRunning() const;
    // A load may begin unless one is under way; true when this call began it.
    bool BeginLoad();
    void EndLoad();
    // A run may begin unless one is active or a list is loading; true when this call
    // began it.
    bool BeginRun();
    // The last worker of a run: the run is over.
    void EndRun();
    // Asks a check run to end (any thread): Stop is disabled, the state pane shows
    // "stopping...", a transfer under way ends within about a second and a wait
    // before a retry at once.
    void RequestStop();
    // The same from inside the run (a refused key, a service that is down), keeping
    // the first reason for the end text; the panes and buttons stay as they are.
    void StopRunBecause(const std::string& reason);
    // Waits (never on the UI thread) until no check worker is at work, at most
    // `timeout`; true when none is.
    bool WaitForRunEnd(std::chrono::milliseconds timeout) const;

    // The run's compound steps: `f` gets the guarded data while its lock is held.
    template <typename F> decltype(auto) WithWorkers(F&& f) {
        std::lock_guard lock(m_csThreads);
        return f(m_workers);
    }
    template <typename F> decltype(auto) WithNextRow(F&& f) {
        std::lock_guard lock(m_csNextRow);
        return f(m_cursor);
    }
    template <typename F> decltype(auto) WithCounters(F&& f) {
        std::lock_guard lock(m_csCounters);
        return f(m_counters);
    }
    // The rows the current run (or the last load) counts; set without a lock by the
    // loader and by Start, read by the workers for the summary pane.
    void SetTotal(int total) { m_nTotal.store(total); }
    int GetTotal() const { return m_nTotal.load(); }

    // Held from a result file's open to its close, and by the end of the program so
    // that no line is left half written.
    std::mutex& ResultFileLock() { return m_csResultFile; }
    // The current run's result folder: set by Start on the UI thread before its
    // workers start, read by them and by the UI thread.
    void SetResultFolder(std::string folder);
    std::string ResultFolder() const;

    // The file the current rows came from: set by whoever loads them.
    void SetListSource(ListSource source);
    ListSource GetListSource() const;
    // The current run's saved progress: set by the check engine when a run starts (null
    // when the run cannot be resumed); any thread.
    void SetRunProgress(std::shared_ptr<RunProgressRecord> progress);
    std::shared_ptr<RunProgressRecord> RunProgress() const;
    // Called by a load that replaces the rows, once no run is active: the saved
    // progress, if any, is discarded and forgotten.
    void DiscardRunProgress();

    // The lookup set-up, written by the preparation thread before it enables Start.
    void SetLookupSetup(LookupSetup setup);
    LookupSetup GetLookupSetup() const;
    // The lookup mode's resources: made by `make` on first use, then the same object for
    // every later call and run, from any thread.
    std::shared_ptr<LookupResources>
    LookupResourcesOr(const std::function<std::shared_ptr<LookupResources>()>& make);
    // The identity sent to the maker's service ("" sends none).
    const std::string& UserIdentity() const { return m_settings.userIdentity; }

    // What went wrong in the current run, and the back-off its workers share.
    RunTally& Tally() { return m_runTally; }
    RetryGate& Gate() { return m_retryGate; }
    // The preparation thread's wait before its next attempt; closed by the destructor.
    InterruptibleWait& PreparationWait() { return m_preparationWait; }
    // A preparation thread may start unless one is at work; true when this call
    // claimed it.
    bool BeginPreparing() {
        const bool claimed = !m_bPreparing.exchange(true);
        if (claimed) {
            m_bPreparationCancelled = false;
        }
        return claimed;
    }
    void EndPreparing() { m_bPreparing = false; }
    bool IsPreparing() const { return m_bPreparing.load(); }
    // Ends the preparation at work after its current attempt, without enabling Start
    // (the settings it prepares for are being replaced); any thread.
    void CancelPreparation() {
        m_bPreparationCancelled = true;
        m_preparationWait.Wake();
    }
    bool IsPreparationCancelled() const { return m_bPreparationCancelled.load(); }

private:
    void Changed();
    void ButtonsChanged();

    Settings m_settings;                 // see GetSettings and ReplaceSettings
    StateObserver* m_observer = nullptr; // set before and cleared after every thread
    RowStore m_rows;

    std::mutex m_csThreads;
    WorkerCount m_workers;
    std::mutex m_csNextRow;
    RowCursor m_cursor;
    std::mutex m_csCounters;
    RunCounters m_counters;
    std::atomic<std::int32_t> m_nTotal{0};
    std::mutex m_csResultFile;

    // What the program is doing, as bits (see the activity operations).
    std::atomic<unsigned> m_activity{0};
    mutable std::mutex m_csRunEnd; // with m_cvRunEnd: wakes WaitForRunEnd
    mutable std::condition_variable m_cvRunEnd;

    mutable std::mutex m_csSetup;
    LookupSetup m_lookupSetup;
    std::string m_strResultFolder;                      // guarded by m_csSetup
    std::shared_ptr<LookupResources> m_lookupResources; // guarded by m_csSetup
    ListSource m_listSource;                            // guarded by m_csSetup
    std::shared_ptr<RunProgressRecord> m_runProgress;   // guarded by m_csSetup

    RunTally m_runTally;
    RetryGate m_retryGate;
    InterruptibleWait m_preparationWait;
    std::atomic<bool> m_bPreparing{false};
    std::atomic<bool> m_bPreparationCancelled{false};

    // Pane texts and button states as last set by any thread; taken by the refresh.
    mutable std::mutex m_csUi;
    std::array<std::string, kPaneCount> m_paneTexts;
    std::array<bool, kPaneCount> m_paneDirty{};
    bool m_bLoadEnabled = true, m_bStartEnabled = false, m_bStopEnabled = false;
    bool m_bButtonsDirty = false;
    bool m_bRowsLeft = false;
    std::string m_listsState;
    std::vector<std::string> m_pendingMessages;

    std::mutex m_csLiveThreads;
    std::condition_variable m_cvLiveThreads;
    int m_nLiveThreads = 0;
};

} // namespace tarnwick
