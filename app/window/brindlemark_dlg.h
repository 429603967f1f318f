// The main window: renders the state that every thread shares (core/app_state.h)
// and turns the user's clicks and keys into signals that the app wires to the
// handlers.
//
// Workers never touch widgets. They work on the state, whose operations have
// taken effect when they return and never wait for the UI thread. The window
// catches up with the state in coalesced refresh steps, woken through an eventfd.
#pragma once

#include "core/app_state.h"

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <array>
#include <atomic>
#include <string>

class QLabel;
class QPushButton;
class QSocketNotifier;
class QStatusBar;
class QTableView;

namespace tarnwick {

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

    // Initialisation after construction: icon, caption and the archiver-folder
    // warning. The app opens the network context before it and starts the
    // preparation thread after it.
    void OnInitDialog();

    // UI thread: brings the list, panes and buttons up to date now.
    void Refresh();

    QTableView* ListView() const { return m_listUrls; }
    QPushButton* GetButton(Button button) const;
    QLabel* StatusPane(Pane pane) const;
    QLabel* WebsiteLabel() const { return m_wndWebsite; }
    QStatusBar* StatusBar() const { return m_wndStatusBar; }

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

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Escape and the close box: while a load or a run is active, only after the
    // user confirms.
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Follows a change between light and dark palettes in the row colours.
    void changeEvent(QEvent* event) override;

private:
    // StateObserver: any thread.
    void StateChanged() override;

    void BuildControls();
    void ShowPendingMessages();

    // Destroyed last: the destructor waits for its threads before the widgets go.
    AppState m_state;
    QIcon m_hIcon;
    QStatusBar* m_wndStatusBar = nullptr;
    QTableView* m_listUrls = nullptr;
    UrlListModel* m_model = nullptr;
    QLabel* m_wndWebsite = nullptr;
    std::array<QLabel*, kPaneCount> m_panes{};
    QPushButton* m_btnLoad = nullptr;
    QPushButton* m_btnStart = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnCheckFailedAgain = nullptr;
    QPushButton* m_btnOpenResults = nullptr;
    bool m_bShowingMessages = false; // UI thread only

    // Workers wake the UI thread through an eventfd: a write carries no object across
    // threads (a queued call would hand Qt a heap functor that ThreadSanitizer cannot
    // see being passed on), and the notifier reads it on the UI thread.
    std::atomic<bool> m_bRefreshPending{false};
    int m_wakeFd = -1;
    QSocketNotifier* m_wakeNotifier = nullptr;
    QTimer m_refreshTimer;
};

} // namespace tarnwick
