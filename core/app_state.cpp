/*
 * Joins what the worker threads do to what the window shows. Row calls pass to the row store,
 * whose change callback ends in the same observer call as a pane, button or message change. Pane
 * texts and button states are stored under the UI lock with a dirty mark, the observer is told
 * after the lock is released, and TakeUiChanges collects them in one step. Loads and runs are bits
 * of one atomic, so BeginLoad and BeginRun settle without a lock who may go on. Threads are
 * counted from StartThread until their body returns, which the destructor and ReplaceSettings rely
 * on.
 */
#include "core/app_state.h"

#include "platform/vector_state.h"

#include <thread>

namespace tarnwick {
namespace {

// The activity bits. A load sets kLoading for its whole length; a run sets
// kChecking from Start until its last worker ends, and kStopping once asked to end.
constexpr unsigned kLoading = 1u;
constexpr unsigned kChecking = 2u;
constexpr unsigned kStopping = 4u;

std::size_t PaneIndex(Pane pane) {
    return static_cast<std::size_t>(pane);
}

} // namespace

// The callback holds a bare `this`, so it must be taken out of the store before this object goes;
// the destructor does that.
AppState::AppState(Settings settings) : m_settings(std::move(settings)) {
    m_rows.SetChangeCallback([this] { Changed(); });
}

AppState::~AppState() {
    // First the threads, then the callback: until the count is zero a thread may still change a
    // row and so call Changed.
    EndThreads();
    m_rows.SetChangeCallback({});
}

// The wait is closed before the count is awaited, because the thread that sleeps in it is counted
// too. A counted thread must not call this: it would wait for its own end.
void AppState::EndThreads() {
    m_preparationWait.Close();
    std::unique_lock lock(m_csLiveThreads);
    m_cvLiveThreads.wait(lock, [this] { return m_nLiveThreads == 0; });
}

void AppState::SetObserver(StateObserver* observer) {
    m_observer = observer;
}

// Callers release their lock first, so the observer may call back into this object, for example
// TakeUiChanges, without a deadlock.
void AppState::Changed() {
    if (m_observer != nullptr) {
        m_observer->StateChanged();
    }
}

int AppState::GetRowCount() const {
    return m_rows.GetRowCount();
}

void AppState::ClearRows() {
    m_rows.ClearRows();
}

void AppState::AddRow(int row, std::string url) {
    m_rows.AddRow(row, std::move(url));
}

void AppState::AddRow(int row, std::string url, const RowStore::RowOrigin& origin) {
    m_rows.AddRow(row, std::move(url), origin);
}

std::string AppState::GetRowUrl(int row) const {
    return m_rows.GetRowUrl(row);
}

void AppState::SetRowStatus(int row, std::string text) {
    m_rows.SetRowStatus(row, std::move(text));
}

std::string AppState::GetRowStatus(int row) const {
    return m_rows.GetRowStatus(row);
}

std::string AppState::GetRowFailure(int row) const {
    return m_rows.GetRowFailure(row);
}

std::uint64_t AppState::GetListGeneration() const {
    return m_rows.Generation();
}

RowStore::Batch AppState::TakeRows(std::uint64_t generation, int& nextRow,
                                   const RowStore::BatchLimits& limits,
                                   const std::string& markStatus) {
    return m_rows.TakeBatch(generation, nextRow, limits, markStatus);
}

int AppState::CountRowsWithStatus(const std::string& status) const {
    return m_rows.CountStatus(status);
}

void AppState::ClearRowStatuses() {
    m_rows.ClearStatuses();
}

void AppState::SetListSource(ListSource source) {
    std::lock_guard lock(m_csSetup);
    m_listSource = std::move(source);
}

ListSource AppState::GetListSource() const {
    std::lock_guard lock(m_csSetup);
    return m_listSource;
}

void AppState::SetRunProgress(std::shared_ptr<RunProgressRecord> progress) {
    std::lock_guard lock(m_csSetup);
    m_runProgress = std::move(progress);
}

std::shared_ptr<RunProgressRecord> AppState::RunProgress() const {
    std::lock_guard lock(m_csSetup);
    return m_runProgress;
}

void AppState::DiscardRunProgress() {
    std::shared_ptr<RunProgressRecord> progress;
    {
        std::lock_guard lock(m_csSetup);
        // Taking the pointer out under the lock means that of two callers at once only one gets
        // the record to discard.
        progress = std::move(m_runProgress);
        m_runProgress = nullptr;
    }
    // Outside the lock: discarding removes a file.
    if (progress) {
        progress->Discard();
    }
}

std::shared_ptr<LookupResources>
AppState::LookupResourcesOr(const std::function<std::shared_ptr<LookupResources>()>& make) {
    // `make` runs with the set-up lock held, so two first callers cannot build two objects. It
    // must not call an operation here that takes the same lock, such as GetLookupSetup. A null
    // result is not kept: the next call runs `make` again.
    std::lock_guard lock(m_csSetup);
    if (!m_lookupResources) {
        m_lookupResources = make();
    }
    return m_lookupResources;
}

bool AppState::CommitRowStatuses(std::uint64_t generation, const std::vector<int>& rows,
                                 const std::vector<std::string>& statuses,
                                 const std::shared_ptr<const std::string>& failure,
                                 std::vector<int>* repeats) {
    return m_rows.CommitStatuses(generation, rows, statuses, failure, repeats);
}

void AppState::SetStatusText(Pane pane, std::string text) {
    const std::size_t index = PaneIndex(pane);
    if (index >= kPaneCount) {
        return;
    }
    std::string shown;
    {
        std::lock_guard lock(m_csUi);
        m_paneTexts[index] = std::move(text);
        m_paneDirty[index] = true;
        if (m_observer != nullptr) {
            // A copy, since another thread may set the pane again between the unlock and the
            // observer call.
            shown = m_paneTexts[index];
        }
    }
    Changed();
    if (m_observer != nullptr) {
        m_observer->StatusTextSet(pane, shown);
    }
}

std::string AppState::StatusText(Pane pane) const {
    const std::size_t index = PaneIndex(pane);
    if (index >= kPaneCount) {
        return {};
    }
    std::lock_guard lock(m_csUi);
    return m_paneTexts[index];
}

void AppState::EnableButton(Button button, bool enabled) {
    {
        std::lock_guard lock(m_csUi);
        switch (button) {
        case Button::Load:
            m_bLoadEnabled = enabled;
            break;
        case Button::Start:
        case Button::CheckFailedAgain:
            m_bStartEnabled = enabled;
            break;
        case Button::Stop:
            m_bStopEnabled = enabled;
            break;
        case Button::OpenResults:
            // No state changes, so the buttons are not marked and the observer is not told.
            return;
        }
        m_bButtonsDirty = true;
    }
    Changed();
}

bool AppState::IsButtonEnabled(Button button) const {
    std::lock_guard lock(m_csUi);
    switch (button) {
    case Button::Load:
        return m_bLoadEnabled;
    case Button::Start:
    case Button::CheckFailedAgain:
        // The stored flag is left alone by a load and only masked here, so Start comes back by
        // itself when the loading bit is cleared.
        return m_bStartEnabled && !IsLoading();
    case Button::Stop:
        return m_bStopEnabled;
    case Button::OpenResults:
        return true;
    }
    return false;
}

void AppState::ShowMessageLater(std::string text) {
    {
        std::lock_guard lock(m_csUi);
        m_pendingMessages.push_back(std::move(text));
    }
    Changed();
}

// Values and dirty marks are read and cleared under one lock, so a text set just after this call
// is marked again and comes with the next one. The button states and the lists text are filled in
// each time; only pane texts depend on their mark.
AppState::UiChanges AppState::TakeUiChanges() {
    UiChanges changes;
    std::lock_guard lock(m_csUi);
    for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
        if (m_paneDirty[pane]) {
            changes.paneTexts[pane] = m_paneTexts[pane];
            changes.paneChanged[pane] = true;
            m_paneDirty[pane] = false;
        }
    }
    changes.buttonsChanged = m_bButtonsDirty;
    m_bButtonsDirty = false;
    changes.load = m_bLoadEnabled;
    changes.start = m_bStartEnabled && !IsLoading();
    changes.rowsLeft = m_bRowsLeft;
    changes.listsState = m_listsState;
    changes.stop = m_bStopEnabled;
    return changes;
}

bool AppState::TakeMessage(std::string& text) {
    std::lock_guard lock(m_csUi);
    if (m_pendingMessages.empty()) {
        return false;
    }
    text = std::move(m_pendingMessages.front());
    m_pendingMessages.erase(m_pendingMessages.begin());
    return true;
}

bool AppState::ReplaceSettings(Settings settings) {
    // Held across both the test and the change: StartThread needs this lock to count a thread, so
    // none can start and read half-replaced settings.
    std::lock_guard lock(m_csLiveThreads);
    if (m_nLiveThreads != 0 || IsBusy()) {
        return false;
    }
    m_settings = std::move(settings);
    return true;
}

void AppState::StartThread(std::function<void()> body) {
    {
        std::lock_guard lock(m_csLiveThreads);
        // Counted before the thread exists; counted inside it, EndThreads could see zero and let
        // the state go while the thread was still starting.
        ++m_nLiveThreads;
    }
    std::thread([this, body = std::move(body)] {
        // The creating thread (the UI thread, mostly) may have left AVX state behind,
        // which slows this thread's SSE code, SHA-256 among it.
        platform::ClearUpperVectorState();
        body();
        std::lock_guard lock(m_csLiveThreads);
        --m_nLiveThreads;
        // Notified with the lock still held: the waiter may destroy this object as soon as it sees
        // zero, and the condition variable with it.
        m_cvLiveThreads.notify_all();
    }).detach();
}

bool AppState::WaitForThreads(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_csLiveThreads);
    return m_cvLiveThreads.wait_for(lock, timeout, [this] { return m_nLiveThreads == 0; });
}

bool AppState::IsLoading() const {
    return (m_activity.load() & kLoading) != 0;
}

bool AppState::IsRunActive() const {
    return (m_activity.load() & kChecking) != 0;
}

// Both bits come from one load, so they belong to the same moment. Checking alone (2) gives true;
// checking and stopping (6), or a stop with no run (4), gives false.
bool AppState::KeepRunning() const {
    return (m_activity.load() & (kChecking | kStopping)) == kChecking;
}

bool AppState::BeginLoad() {
    // fetch_or returns the bits as they were before, so of several callers at once just one finds
    // the loading bit clear and gets true.
    const bool began = (m_activity.fetch_or(kLoading) & kLoading) == 0;
    if (began) {
        ButtonsChanged(); // Start and Check Failed Again wait for the load
    }
    return began;
}

void AppState::EndLoad() {
    m_activity.fetch_and(~kLoading);
    ButtonsChanged();
}

void AppState::SetRowsLeftUnchecked(bool left) {
    {
        std::lock_guard lock(m_csUi);
        m_bRowsLeft = left;
        m_bButtonsDirty = true;
    }
    Changed();
}

void AppState::SetListsState(std::string text) {
    {
        std::lock_guard lock(m_csUi);
        m_listsState = std::move(text);
        // Also marks a pane whose text is unchanged; the refresh then sets the same text again.
        m_paneDirty[0] = true; // its tooltip is refreshed with the pane
    }
    Changed();
}

// For changes of the loading bit, which alter what Start shows without touching a stored button
// flag.
void AppState::ButtonsChanged() {
    {
        std::lock_guard lock(m_csUi);
        m_bButtonsDirty = true;
    }
    Changed();
}

// A failed exchange puts the current bits into `activity`, so the loop tests again for a load or
// run that began meanwhile. A stop bit left from a request made with no run is dropped: 4 becomes
// (4 | 2) & ~4 = 2.
bool AppState::BeginRun() {
    unsigned activity = m_activity.load();
    do {
        // A run during a load would check the list that is being replaced.
        if ((activity & (kChecking | kLoading)) != 0) {
            return false;
        }
    } while (!m_activity.compare_exchange_weak(activity, (activity | kChecking) & ~kStopping));
    return true;
}

void AppState::EndRun() {
    {
        // The bits are atomic, yet they are cleared under the lock: otherwise WaitForRunEnd could
        // test them, miss the notification and then sleep until its timeout.
        std::lock_guard lock(m_csRunEnd);
        m_activity.fetch_and(~(kChecking | kStopping));
    }
    m_cvRunEnd.notify_all();
}

void AppState::RequestStop() {
    // Button and text come before the stop bit, so a text that a worker sets in answer to the bit
    // is not overwritten by "stopping...". The gate is woken last, so that a woken worker finds
    // the bit set.
    EnableButton(Button::Stop, false);
    SetStatusText(Pane::State, "stopping...");
    m_activity.fetch_or(kStopping);
    m_retryGate.Wake();
}

void AppState::StopRunBecause(const std::string& reason) {
    // Stored before the bit, so a worker that sees the stop can already read the reason.
    m_runTally.SetStopReason(reason);
    m_activity.fetch_or(kStopping);
    m_retryGate.Wake();
}

bool AppState::WaitForRunEnd(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_csRunEnd);
    return m_cvRunEnd.wait_for(lock, timeout, [this] { return !IsRunActive(); });
}

void AppState::SetResultFolder(std::string folder) {
    std::lock_guard lock(m_csSetup);
    m_strResultFolder = std::move(folder);
}

std::string AppState::ResultFolder() const {
    std::lock_guard lock(m_csSetup);
    return m_strResultFolder;
}

void AppState::SetLookupSetup(LookupSetup setup) {
    std::lock_guard lock(m_csSetup);
    m_lookupSetup = std::move(setup);
}

LookupSetup AppState::GetLookupSetup() const {
    std::lock_guard lock(m_csSetup);
    return m_lookupSetup;
}

} // namespace tarnwick
