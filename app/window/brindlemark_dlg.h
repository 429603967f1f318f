// The main window: renders the state that every thread shares (core/app_state.h)
// and turns the user's clicks and keys into signals that the app wires to the
// handlers. It composes the parts that render each piece: the status bar
// (status_view.h), the filter row (list_filter_bar.h), the list's look
// (url_list_view.h), the buttons and window keys (window_buttons.h) and the
// maker's address (website_label.h).
//
// Workers never touch widgets. They work on the state, whose operations have
// taken effect when they return and never wait for the UI thread. The window
// catches up with the state in coalesced refresh steps, woken through the system's
// wake-up (platform/event_loop_wake.h).
#pragma once

#include "app/window/desktop_opener.h"
#include "app/window/progress_meter.h"
#include "app/window/window_buttons.h"
#include "core/app_state.h"
#include "platform/event_loop_wake.h"

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTableView;
class QUrl;

namespace tarnwick {

class ListFilterBar;
class StatusView;
class UrlFilterProxy;
class UrlListModel;

class CBrindlemarkDlg : public QDialog, private StateObserver {
    Q_OBJECT
public:
    explicit CBrindlemarkDlg(Settings settings = {}, QWidget* parent = nullptr);
    // Waits for the state's threads: they may still report to this window.
    ~CBrindlemarkDlg() override;

    AppState& State() { return m_state; }
    const AppState& State() const { return m_state; }
    const Settings& GetSettings() const { return m_state.GetSettings(); }

    // UI thread only: a modal warning box with OK; returns when dismissed.
    void ShowMessage(const std::string& text);
    // UI thread: opens the current run's result folder in the desktop's file
    // manager, or says where it is when nothing can open it.
    void OpenResultFolder();
    // UI thread: opens `url` with the desktop's default program; when the opener
    // cannot start or exits non-zero, shows `failureText` in a box.
    void OpenOrSay(const QUrl& url, const std::string& failureText);
    // The opener that OpenOrSay and OpenResultFolder use (tests change its command).
    DesktopOpener& Opener() { return m_opener; }

    // UI thread: asks "Yes or No?" in a question box whose default is No; true for Yes.
    bool Confirm(const QString& question);
    // UI thread: loads `path` into the list as the Load button does. While a run is
    // active it first asks whether to stop the run; false when the user said No or a
    // load could not begin. The file's name goes into the caption once it is loaded.
    bool LoadUrlFile(const std::string& path);
    // UI thread, as a load of `path` that did not come through LoadUrlFile begins (the
    // resume of an unfinished run): its name goes into the caption once it is loaded.
    void FollowLoadOf(const std::string& path);
    // UI thread: copies the URLs of the selected rows, one a line, in the order shown;
    // false when no row is selected.
    bool CopySelectedUrls();
    // How long a run may go without a lookup answer before pane 0 says how long it has
    // waited (5 s; tests shorten it).
    void SetSlowAnswerNotice(std::chrono::milliseconds after);
    // UI thread: "N of M rows shown" while a filter hides rows, "No row matches" when
    // it hides all, "" with no filter in force.
    QString ShownRowsText() const;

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

    QTableView* ListView() const { return m_listUrls; }
    // The sorting and filtering between the list's rows and the view.
    UrlFilterProxy* ListProxy() const { return m_proxy; }
    QComboBox* FilterChoice() const;
    QLineEdit* FilterBox() const;
    QProgressBar* ProgressBar() const;
    QPushButton* GetButton(Button button) const { return m_buttons.Get(button); }
    // "Export Results...", beside "Open Results Folder"; always enabled.
    QPushButton* ExportButton() const { return m_buttons.exportResults; }
    // "Settings...", beside "Export Results..."; Ctrl+, too.
    QPushButton* SettingsButton() const { return m_buttons.settings; }
    // UI thread: the list rows the view shows now, in its order, read from the sort
    // and filter in one pass.
    std::vector<int> ShownListRows() const;
    QLabel* StatusPane(Pane pane) const;
    // The pane's whole text, before it was cut with "…" to the pane's width.
    QString PaneWholeText(Pane pane) const;
    QLabel* WebsiteLabel() const { return m_wndWebsite; }
    QStatusBar* StatusBar() const;

signals:
    void loadClicked();
    void startClicked();
    void stopClicked();
    // "Check Failed Again", from its button or the list's menu.
    void checkFailedAgainClicked();
    // "Export Results...", from its button, Ctrl+E or the list's menu.
    void exportClicked();
    // "Settings...", from its button or Ctrl+,.
    void settingsClicked();
    // A click on the state pane: try the start-up preparation again now.
    void preparationRetryClicked();
    // Row under a right click on the list, -1 when the click was on no row.
    void listRightClicked(int row);
    // A file dropped on the window, as the file system's bytes.
    void urlFileDropped(const QByteArray& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The close box and Ctrl+Q (Escape never closes the window): while a load or a
    // run is active, only after the user confirms.
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Follows a change between light and dark palettes in the row colours.
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // StateObserver: any thread.
    void StateChanged() override;

    void BuildControls();
    void OpenRowMenu(int shownRow, bool fromKeyboard);
    void ShowPendingMessages();
    // UI thread: once a load the window started has ended, names its file in the
    // caption if it replaced the list.
    void FollowLoad();

    // Destroyed last: the destructor waits for its threads before the widgets go.
    AppState m_state;
    QIcon m_hIcon;
    QTableView* m_listUrls = nullptr;
    UrlListModel* m_model = nullptr;
    UrlFilterProxy* m_proxy = nullptr;
    ListFilterBar* m_filterBar = nullptr;
    StatusView* m_status = nullptr;
    QString m_caption;                  // the caption without a file name
    std::string m_loadingFile;          // the file of a load this window started
    std::uint64_t m_listBeforeLoad = 0; // the list's generation before that load
    DesktopOpener m_opener;
    std::optional<QPoint> m_menuPoint; // set while a keyboard-opened menu shows
    QLabel* m_wndWebsite = nullptr;
    WindowButtons m_buttons;
    bool m_bShowingMessages = false; // UI thread only

    // Workers wake the UI thread through the system's wake-up: it carries no object
    // across threads (a queued call would hand Qt a heap functor that ThreadSanitizer
    // cannot see being passed on), and its notifier runs on the UI thread.
    std::atomic<bool> m_bRefreshPending{false};
    std::unique_ptr<platform::EventLoopWake> m_wake;
    QTimer m_refreshTimer;
};

} // namespace tarnwick
