// The main window and the state that every thread of the program shares.
//
// Workers never touch widgets. They call the window operations (GetRowCount,
// ClearRows, AddRow, GetRowUrl, SetRowStatus, SetStatusText, EnableButton,
// ShowMessageLater),
// which act on thread-safe stores, have taken effect when they return, and
// never wait for the UI thread. The UI thread catches up with the stores in
// coalesced refresh steps. None of the operations takes one of the four run
// locks below, so workers may hold those locks across them.
#pragma once

#include "app/window/progress_meter.h"
#include "app/window/row_store.h"
#include "app/window/run_state.h"
#include "app/window/settings.h"

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QTimer>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QStatusBar;
class QTableView;

namespace tarnwick {

class UrlFilterProxy;
class UrlListModel;

class CBrindlemarkDlg : public QDialog {
    Q_OBJECT
public:
    explicit CBrindlemarkDlg(Settings settings = {}, QWidget* parent = nullptr);
    // Waits for the threads started through StartThread: they use this state.
    ~CBrindlemarkDlg() override;

    // Window operations; any thread.
    int GetRowCount() const;
    void ClearRows();
    void AddRow(int row, std::string url);
    std::string GetRowUrl(int row) const;
    void SetRowStatus(int row, std::string text);
    void SetStatusText(int pane, std::string text);
    void EnableButton(int id, bool enabled);
    // UI thread only: a modal warning box with OK; returns when dismissed.
    void ShowMessage(const std::string& text);
    // Any thread: the same box, shown by the UI thread at its next refresh step.
    void ShowMessageLater(std::string text);
    // UI thread: opens the current run's result folder in the desktop's file
    // manager, or says where it is when nothing can open it.
    void OpenResultFolder();

    // What the operations last stored (shown at the next refresh); any thread.
    std::string StatusText(int pane) const;
    bool IsButtonEnabled(int id) const;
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
                           const std::shared_ptr<const std::string>& failure);

    // Runs `body` on a detached thread that this object counts, so that it can
    // outlive no window (see the destructor) and tests can wait for it.
    void StartThread(std::function<void()> body);
    // True when every counted thread has ended within `timeout`.
    bool WaitForThreads(std::chrono::milliseconds timeout);

    // Asks a check run to end (any thread): Stop is disabled, pane 0 shows "stopping...",
    // a transfer under way ends within about a second and a wait before a retry at once.
    void RequestStop();
    // Waits (never on the UI thread) until no check worker is at work, at most `timeout`;
    // true when none is.
    bool WaitForRunEnd(std::chrono::milliseconds timeout) const;

    // Initialisation after construction: icon, caption and the archiver-folder
    // warning. The app opens the network context before it and starts the
    // preparation thread after it.
    void OnInitDialog();

    // UI thread: brings the list, panes and buttons up to date now.
    void Refresh();

    // The run's counts as its workers last published them; any thread.
    RunProgress ProgressCounts() const;
    // UI thread: where the row menu opens: beside the current row when the
    // keyboard asked for it, otherwise at the mouse pointer.
    QPoint MenuPosition() const;

    const Settings& GetSettings() const { return m_settings; }
    QTableView* ListView() const { return m_listUrls; }
    // The sorting and filtering between the list's rows and the view.
    UrlFilterProxy* ListProxy() const { return m_proxy; }
    QComboBox* FilterChoice() const { return m_filterChoice; }
    QLineEdit* FilterBox() const { return m_filterBox; }
    QProgressBar* ProgressBar() const { return m_progressBar; }
    QPushButton* Button(int id) const;
    QLabel* StatusPane(int pane) const;
    QLabel* WebsiteLabel() const { return m_wndWebsite; }

signals:
    void loadClicked();
    void startClicked();
    void stopClicked();
    // "Check Failed Again", from its button or the list's menu.
    void checkFailedAgainClicked();
    // A click on the state pane: try the start-up preparation again now.
    void preparationRetryClicked();
    // Row under a right click on the list, -1 when the click was on no row.
    void listRightClicked(int row);
    // Every SetStatusText, emitted on the calling thread as it happens (the
    // panes themselves show only the latest text at each refresh).
    void statusTextSet(int pane, const QByteArray& text);
    // A file dropped on the window, as the file system's bytes.
    void urlFileDropped(const QByteArray& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Escape and the close box: while a load or a run is active, only after the
    // user confirms.
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Follows a change between light and dark palettes in the row colours.
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public:
    // Members shared with the workers, in the order they are constructed.
    QIcon m_hIcon;
    QStatusBar* m_wndStatusBar = nullptr;
    std::atomic<bool> m_bRunning{false};
    std::int32_t m_nThreadCount = 0;    // guarded by m_csThreads
    std::int32_t m_nWorkersToStart = 0; // started but not yet counted; m_csThreads
    std::mutex m_csThreads;
    std::string m_strUrlFile;    // UI thread hands it to the loader before it starts
    std::int32_t m_nNextRow = 0; // guarded by m_csNextRow
    std::mutex m_csNextRow;
    std::atomic<std::int32_t> m_nTotal{0}; // the loader and Start write it without a lock
    std::int32_t m_nChecked = 0;           // guarded by m_csCounters
    std::int32_t m_nRed = 0;               // guarded by m_csCounters
    std::mutex m_csCounters;
    std::string m_strUserIdentity;
    QTableView* m_listUrls = nullptr;
    std::string m_strResultFolder;
    std::mutex m_csResultFile;      // held from a result file's open to its close
    std::string m_strLookupKey;     // written once by the preparation thread
    std::string m_strRequestFormat; // before it enables Start

    std::atomic<bool> m_bLoading{false};   // a loader thread is at work
    std::atomic<bool> m_bRunActive{false}; // a check worker is at work

    std::uint64_t m_nRunGeneration = 0; // the list a run checks; guarded by m_csNextRow
    bool m_bRecheckOnly = false;        // the run takes only failed rows; m_csNextRow
    // Workers a run starts and the lookup API, as the maker's service said; written by the
    // preparation thread before it enables Start, like the request format.
    int m_nCheckThreads = 1;
    SafeBrowsingApi m_eLookupApi = SafeBrowsingApi::V4;
    int m_nFailedBatchesInARow = 0; // guarded by m_csCounters
    RunTally m_runTally;            // guards itself
    RetryGate m_retryGate;          // guards itself
    // The preparation thread's wait before its next attempt; closed by the destructor.
    InterruptibleWait m_preparationWait;
    std::atomic<bool> m_bPreparing{false}; // a preparation thread is at work

private:
    void BuildControls();
    void BuildLayout(const QFont& dialogFont);
    void CopySelectedUrls();
    void OpenRowMenu(int shownRow, bool fromKeyboard);
    // UI thread: the progress bar and pane 3's progress text (or its tooltip
    // while pane 3 shows failures), from the published counts.
    void ShowProgress();
    void ScheduleRefresh();
    void ShowPendingMessages();

    Settings m_settings;
    RowStore m_rows;
    UrlListModel* m_model = nullptr;
    UrlFilterProxy* m_proxy = nullptr;
    QComboBox* m_filterChoice = nullptr;
    QLineEdit* m_filterBox = nullptr;
    QTimer m_filterTimer; // types settle before a million rows are filtered
    QProgressBar* m_progressBar = nullptr;
    QTimer m_progressTimer; // ticks while a load or run is active
    ProgressMeter m_progressMeter;
    QString m_pane3Text;               // pane 3's stored text as last shown
    std::optional<QPoint> m_menuPoint; // set while a keyboard-opened menu shows
    QLabel* m_wndWebsite = nullptr;
    std::array<QLabel*, 4> m_panes{};
    QPushButton* m_btnLoad = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnCheckFailedAgain = nullptr;
    QPushButton* m_btnOpenResults = nullptr;

    // Pane texts and button states as last set by any thread; shown at the next refresh.
    mutable std::mutex m_csUi;
    std::array<std::string, 4> m_paneTexts;
    std::array<bool, 4> m_paneDirty{};
    bool m_bLoadEnabled = true, m_bStartEnabled = false, m_bStopEnabled = false;
    bool m_bButtonsDirty = false;
    std::vector<std::string> m_pendingMessages; // for ShowMessageLater
    bool m_bShowingMessages = false;            // UI thread only

    // Workers wake the UI thread through an eventfd: a write carries no object across
    // threads (a queued call would hand Qt a heap functor that ThreadSanitizer cannot
    // see being passed on), and the notifier reads it on the UI thread.
    std::atomic<bool> m_bRefreshPending{false};
    int m_wakeFd = -1;
    QSocketNotifier* m_wakeNotifier = nullptr;
    QTimer m_refreshTimer;

    std::mutex m_csLiveThreads;
    std::condition_variable m_cvLiveThreads;
    int m_nLiveThreads = 0;
};

} // namespace tarnwick
