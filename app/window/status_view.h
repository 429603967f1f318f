// The window's status bar: the four panes, each cut with "…" to its width and its
// whole text in its tooltip, and the progress bar, brought up to date from the
// texts the state hands the window and from the run's published counts.
#pragma once

#include "app/window/progress_meter.h"
#include "core/app_state.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <chrono>

class QLabel;
class QProgressBar;
class QStatusBar;
class QWidget;

namespace tarnwick {

// UI thread only. The widgets are children of the parent given to the constructor.
class StatusView : public QObject {
    Q_OBJECT
public:
    StatusView(AppState& state, QWidget* parent);

    QStatusBar* Bar() const { return m_bar; }
    QProgressBar* ProgressBar() const { return m_progressBar; }
    // nullptr for a pane that does not exist.
    QLabel* PaneLabel(Pane pane) const;
    // The pane's whole text, before it was cut to the pane's width.
    QString WholeText(Pane pane) const;

    // How long a run may go without a lookup answer before pane 0 says how long it
    // has waited.
    void SetSlowAnswerNotice(std::chrono::milliseconds after) { m_slowAnswerNotice = after; }

    // Takes the pane texts of a refresh step: panes 1 and 2 are shown at once, panes 0
    // and 3 by the next ShowProgress, which adds to them.
    void TakeChanges(const AppState::UiChanges& changes);
    // The progress bar and pane 3's text with the progress (or the run's end note),
    // and pane 0 with the wait for a slow lookup; also on its own tick while a load
    // or a run is active.
    void ShowProgress();
    // The run's counts as its workers last published them.
    RunProgress ProgressCounts() const;

signals:
    // A left click on pane 0.
    void stateClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A pane's text cut to the pane's width, its whole text and `tip` its tooltip;
    // kept to be cut again when the pane's width changes.
    void ShowPane(std::size_t pane, const QString& text, const QString& tip);
    void ShowStatePane();

    AppState& m_state;
    QStatusBar* m_bar = nullptr;
    std::array<QLabel*, kPaneCount> m_panes{};
    QProgressBar* m_progressBar = nullptr;
    QTimer m_progressTimer; // ticks while a load or run is active
    ProgressMeter m_progressMeter;
    QString m_pane3Text;                             // pane 3's stored text as last shown
    QString m_pane0Text;                             // pane 0's stored text as last taken
    QString m_pane0Tip;                              // what pane 0's tooltip adds to its text
    std::array<QString, kPaneCount> m_paneFull;      // each pane's whole text
    std::array<QString, kPaneCount> m_paneTip;       // and what its tooltip adds
    int m_lastChecked = -1;                          // the run's checked count at the last answer
    ProgressMeter::Clock::time_point m_lastAnswerAt; // or when pane 0 last changed
    std::chrono::milliseconds m_slowAnswerNotice{std::chrono::seconds(5)};
};

} // namespace tarnwick
