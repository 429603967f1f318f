/*
 * Fills the status bar's four panes and its progress bar from the shared state. TakeChanges draws
 * the middle panes at once but only keeps the texts of the first and last, which ShowProgress
 * combines with the run's progress, the end note and the slow-answer notice. All drawing ends in
 * ShowPane, which remembers the whole text so that eventFilter can cut it again after a resize.
 * ShowProgress also starts and stops its own timer, so it needs a call from outside when a run or
 * load begins.
 */
#include "app/window/status_view.h"

#include "app/window/list_columns.h"
#include "app/window/pane_texts.h"
#include "app/window/scaling.h"
#include "app/window/shown_text.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

namespace tarnwick {
namespace {

// Widths before ScaleX, in pane order; the last is a minimum, since that pane stretches.
constexpr int kPaneWidths[] = {225, 120, 200, 80};
constexpr int kProgressTickMs = 500;

} // namespace

StatusView::StatusView(AppState& state, QWidget* parent) : QObject(parent), m_state(state) {
    // Four panes, the state pane wide enough for a seven-digit load count, the counts
    // pane for three seven-digit counts; then the progress bar.
    m_bar = new QStatusBar(parent);
    m_bar->setSizeGripEnabled(true);
    m_bar->setFixedHeight(ScaleY(20));
    const char* const paneSamples[] = {"9999999 urls loaded.", "99 threads",
                                       "total:9999999  checked:9999999  red:9999999", ""};
    const char* const paneNames[] = {"State", "Threads", "Counts", "Details"};
    for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
        auto* label = new QLabel(m_bar);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setAccessibleName(QString::fromLatin1(paneNames[pane]));
        const int width = WidthToFit(label->fontMetrics(), QString::fromLatin1(paneSamples[pane]),
                                     ScaleX(kPaneWidths[pane]));
        // The first three panes keep their width while texts change; the last has stretch 1 and
        // takes the rest of the bar.
        if (pane < 3) {
            label->setFixedWidth(width);
            m_bar->addWidget(label, 0);
        } else {
            label->setMinimumWidth(ScaleX(kPaneWidths[pane]));
            m_bar->addWidget(label, 1);
        }
        m_panes[pane] = label;
    }
    // Installed once the array is full, because eventFilter compares against every entry of
    // m_panes.
    for (QLabel* pane : m_panes) {
        pane->installEventFilter(this); // cut its text again when its width changes
    }
    m_progressBar = new QProgressBar(m_bar);
    m_progressBar->setAccessibleName(QStringLiteral("Progress"));
    // The figures go into the Detail pane's text instead.
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedWidth(ScaleX(120));
    m_progressBar->hide();
    m_bar->addPermanentWidget(m_progressBar);
    m_progressTimer.setInterval(kProgressTickMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &StatusView::ShowProgress);
}

QLabel* StatusView::PaneLabel(Pane pane) const {
    const auto index = static_cast<std::size_t>(pane);
    return index < m_panes.size() ? m_panes[index] : nullptr;
}

QString StatusView::WholeText(Pane pane) const {
    const auto index = static_cast<std::size_t>(pane);
    return index < m_paneFull.size() ? m_paneFull[index] : QString();
}

// The texts kept here for the State and Detail panes appear at the next ShowProgress, so a caller
// that wants them at once must call it afterwards.
void StatusView::TakeChanges(const AppState::UiChanges& changes) {
    constexpr auto detail = static_cast<std::size_t>(Pane::Detail);
    for (std::size_t pane = 1; pane < kPaneCount; ++pane) {
        if (changes.paneChanged[pane] && pane != detail) {
            ShowPane(pane, ShownText(changes.paneTexts[pane]), {});
        }
    }
    if (changes.paneChanged[0]) {
        m_pane0Text = ShownText(changes.paneTexts[0]);
        m_lastAnswerAt = ProgressMeter::Clock::now(); // a retry's wait is no lookup's wait
        m_pane0Tip = StatePaneTip(changes.paneTexts[0], changes.listsState);
    }
    if (changes.paneChanged[detail]) {
        m_pane3Text = ShownText(changes.paneTexts[detail]);
    }
}

RunProgress StatusView::ProgressCounts() const {
    // Pane 2 holds the counts as the workers publish them, each summary set under
    // the counters' lock; reading it here takes none of the run locks.
    RunProgress progress;
    if (!ParseRunSummary(m_state.StatusText(Pane::Summary), progress)) {
        // Cleared so that nothing a failed parse may have written is used; the counts then read as
        // zero.
        progress = {};
    }
    return progress;
}

void StatusView::ShowProgress() {
    const bool running = m_state.IsRunActive();
    const bool loading = m_state.IsLoading();
    QString progressText;
    if (running) {
        const RunProgress progress = ProgressCounts();
        // m_lastChecked is -1 between runs, so even a first count of 0 differs from it and starts
        // the waiting clock at the run's first tick.
        if (progress.checked != m_lastChecked) {
            m_lastChecked = progress.checked;
            m_lastAnswerAt = ProgressMeter::Clock::now();
        }
        m_progressMeter.AddSample(ProgressMeter::Clock::now(), progress.checked);
        // A range of 0 to 0 would turn the bar into a busy indicator, so a total of 0 becomes 1.
        m_progressBar->setRange(0, std::max(progress.total, 1));
        // QProgressBar ignores a value outside its range; 12 checked of 10 is therefore shown as
        // 10.
        m_progressBar->setValue(std::clamp(progress.checked, 0, std::max(progress.total, 1)));
        progressText = QString::fromUtf8(ProgressText(progress, m_progressMeter.Rate()));
    } else {
        // Forgets the samples, so the next run's rate does not include this one.
        m_progressMeter.Reset();
        m_lastChecked = -1;
        if (loading) {
            m_progressBar->setRange(0, 0); // a load's length is known only at its end
        }
    }
    m_progressBar->setVisible(running || loading);
    // Started only when idle, because start() on a running timer begins its interval again.
    if ((running || loading) && !m_progressTimer.isActive()) {
        m_progressTimer.start();
    } else if (!running && !loading) {
        m_progressTimer.stop();
    }

    // The whole text of pane 3 is its tooltip, which also says where the results go
    // (the folder is set on this thread when a run starts).
    const std::string note = running ? std::string() : m_state.Tally().EndNote();
    const QString endNote = note.empty() ? QString() : ShownText(note);
    ShowPane(static_cast<std::size_t>(Pane::Detail),
             DetailPaneText(m_pane3Text, endNote, progressText),
             ResultsTip(m_state.ResultFolder()));
    // Comes last, as it uses m_lastChecked and m_lastAnswerAt as updated above.
    ShowStatePane();
}

// Stores the uncut text and tip first, then shows what fits. Label and tooltip are set only when
// they differ, which spares needless repaints on each tick.
void StatusView::ShowPane(std::size_t pane, const QString& text, const QString& tip) {
    QLabel* label = m_panes[pane];
    m_paneFull[pane] = text;
    m_paneTip[pane] = tip;
    const QString shown =
        label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width());
    if (label->text() != shown) {
        label->setText(shown);
    }
    const QString wholeTip = PaneToolTip(text, tip);
    if (label->toolTip() != wholeTip) {
        label->setToolTip(wholeTip);
    }
}

void StatusView::ShowStatePane() {
    QString text = m_pane0Text;
    // The notice replaces only the plain running text, so any other message in the pane stays
    // readable. m_lastChecked below 0 means no tick has yet set the clock for this run.
    if (m_state.IsRunActive() && m_lastChecked >= 0 && m_pane0Text == QLatin1String(kRunningText)) {
        const auto waited = ProgressMeter::Clock::now() - m_lastAnswerAt;
        if (waited > m_slowAnswerNotice) {
            // The cast drops fractions: a wait of 12.9 s is given as 12.
            text = SlowAnswerText(std::chrono::duration_cast<std::chrono::seconds>(waited));
        }
    }
    // Compares with the whole text last shown, not the label's, which may be cut.
    if (m_paneFull[0] != text || m_paneTip[0] != m_pane0Tip) {
        ShowPane(0, text, m_pane0Tip);
    }
}

// A left click released on the State pane is consumed here. A resize is handled and still passed
// on, so the label does its own work too.
bool StatusView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panes[0] && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit stateClicked();
        return true;
    }
    if (event->type() == QEvent::Resize) {
        for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
            if (watched == m_panes[pane]) {
                ShowPane(pane, m_paneFull[pane], m_paneTip[pane]);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwick
