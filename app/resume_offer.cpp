#include "app/resume_offer.h"

#include "app/window/brindlemark_dlg.h"
#include "check/run_control.h"
#include "check/run_progress.h"
#include "check/saved_runs.h"
#include "core/app_state.h"
#include "platform/native_text.h"
#include "res/resource_ids.h"
#include "urllist/url_file_loader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <memory>

namespace tarnwick {
namespace {

constexpr int kResumePollMs = 100;

QString Caption() {
    return QString::fromLatin1(res::kMessageCaption);
}

// A box whose only button is Discard; the saved run at `saved` is removed however it
// is closed.
void ShowDiscardOnly(CBrindlemarkDlg& dlg, const std::string& text, const std::string& saved) {
    QMessageBox box(QMessageBox::Warning, Caption(), platform::QStringOfText(text),
                    QMessageBox::NoButton, &dlg);
    QPushButton* discard = box.addButton(QStringLiteral("Discard"), QMessageBox::AcceptRole);
    box.setDefaultButton(discard);
    box.setEscapeButton(discard);
    box.exec();
    DiscardUnfinishedRunAt(saved);
}

// Where the resume stands, shared by the loader thread and the UI thread's timer.
struct ResumeState {
    enum Step { Loading, Ready, Failed };
    std::atomic<int> step{Loading};
    std::atomic<std::uint64_t> generation{0}; // of the resumed list, once Ready
    UnfinishedRun run;
    std::string savedAt; // its file
};

// Loader thread: the list, its saved verdicts and the result files cut back to them,
// all before the load ends, so that no run starts over rows without their verdicts.
void LoadResumedList(AppState& state, ResumeState& resume) {
    const UnfinishedRun& run = resume.run;
    std::string problem = "the list file could not be loaded";
    LoadUrlFile(state, run.list.path, [&state, &run, &problem] {
        problem = ListFileChange(run.list);
        if (problem.empty() && !ApplySavedVerdicts(state, run)) {
            problem = "the list no longer holds the same rows";
        }
        if (problem.empty()) {
            problem = CutResultFiles(run);
        }
    });
    if (!problem.empty()) {
        state.ShowMessageLater("The unfinished run over \"" + run.list.path +
                               "\" cannot be resumed: " + problem + ".");
        resume.step = ResumeState::Failed;
        return;
    }
    resume.generation = state.GetListGeneration();
    resume.step = ResumeState::Ready;
}

void StartResume(CBrindlemarkDlg& dlg, UnfinishedRun run, const std::string& savedAt) {
    AppState& state = dlg.State();
    if (!state.BeginLoad()) {
        return;
    }
    auto resume = std::make_shared<ResumeState>();
    resume->run = std::move(run);
    resume->savedAt = savedAt;
    dlg.FollowLoadOf(resume->run.list.path);
    state.StartThread([&state, resume] { LoadResumedList(state, *resume); });
    // The run starts once the list is in and Start could be pressed, which needs the
    // start-up preparation; a list loaded or a run started meanwhile ends the wait.
    auto* timer = new QTimer(&dlg);
    QObject::connect(timer, &QTimer::timeout, &dlg, [&dlg, &state, resume, timer] {
        const int step = resume->step;
        if (step == ResumeState::Loading) {
            return;
        }
        const bool listIsOurs =
            step == ResumeState::Ready && state.GetListGeneration() == resume->generation;
        if (listIsOurs && !state.IsBusy() && !state.IsButtonEnabled(Button::Start)) {
            return; // the preparation has not worked yet
        }
        timer->stop();
        timer->deleteLater();
        if (listIsOurs && !state.IsBusy()) {
            const std::string refusal = OnResume(state, resume->run.resultFolder);
            if (!refusal.empty()) {
                DiscardUnfinishedRunAt(resume->savedAt);
                dlg.ShowMessage(refusal);
            }
        }
    });
    timer->start(kResumePollMs);
}

} // namespace

bool OfferToResumeUnfinishedRun(CBrindlemarkDlg& dlg) {
    // One list's run after another, the most recently saved first, until one is resumed.
    for (const std::string& saved : SavedRunPaths()) {
        UnfinishedRun run;
        std::string refusal;
        switch (ReadUnfinishedRun(saved, run, refusal)) {
        case SavedRunState::None:
            continue; // gone since the folder was read
        case SavedRunState::Refused:
            ShowDiscardOnly(
                dlg, "An unfinished run was found, but it cannot be resumed: " + refusal + ".",
                saved);
            continue;
        case SavedRunState::Found:
            break;
        }
        if (const std::string problem = ResumeProblem(run); !problem.empty()) {
            ShowDiscardOnly(dlg,
                            "The unfinished run over " + run.list.path +
                                " cannot be resumed: " + problem + ".",
                            saved);
            continue;
        }
        const std::string question = "Resume the unfinished run over " + run.list.path + " (" +
                                     std::to_string(RowsKeptOnResume(run.verdicts)) + " of " +
                                     std::to_string(run.verdicts.rows.size()) + " checked)?";
        QMessageBox box(QMessageBox::Question, Caption(), platform::QStringOfText(question),
                        QMessageBox::NoButton, &dlg);
        QPushButton* resume = box.addButton(QStringLiteral("Resume"), QMessageBox::AcceptRole);
        QPushButton* discard =
            box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
        box.setDefaultButton(resume);
        box.exec();
        if (box.clickedButton() == discard) {
            DiscardUnfinishedRunAt(saved);
            continue;
        }
        if (box.clickedButton() != resume) {
            continue; // closed without an answer: the run stays saved for the next start
        }
        StartResume(dlg, std::move(run), saved);
        return true;
    }
    return false;
}

} // namespace tarnwick
