#include "app/window_export.h"

#include "app/window/brindlemark_dlg.h"
#include "app/window/export_dialog.h"
#include "app/window/url_filter_proxy.h"
#include "check/export_target.h"
#include "check/result_export.h"
#include "platform/native_text.h"
#include "res/resource_ids.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnwick {
namespace {

constexpr int kPollMs = 50;
const char kJobTimerName[] = "exportJobTimer";

// Handed from the worker to the UI thread under its own lock; the UI thread polls it,
// so no object crosses threads through Qt's event queue.
struct ExportJob {
    std::mutex mutex;
    std::condition_variable finished; // notified once `done` is set
    bool done = false;
    ExportOutcome outcome;
    std::atomic<bool> cancel{false};
};

// The timer that polls a running export, holding the job so that the program's end
// can find it.
class ExportPoll final : public QTimer {
public:
    ExportPoll(std::shared_ptr<ExportJob> job, QObject* parent)
        : QTimer(parent), m_job(std::move(job)) {}
    const std::shared_ptr<ExportJob>& Job() const { return m_job; }

private:
    std::shared_ptr<ExportJob> m_job;
};

QString SuggestedPath(const CBrindlemarkDlg& dlg) {
    const std::string folder = dlg.State().ResultFolder();
    const QString base = folder.empty() ? QDir::homePath() : platform::QStringOfPath(folder);
    return QDir(base).filePath(QStringLiteral("tarnwick-results.csv"));
}

void ShowOutcome(CBrindlemarkDlg& dlg, const ExportOutcome& outcome, const std::string& path) {
    if (!outcome.written) {
        dlg.ShowMessage("The results could not be exported: " + outcome.error + ".");
        return;
    }
    QMessageBox box(QMessageBox::Information, QString::fromLatin1(res::kMessageCaption),
                    QStringLiteral("Exported %1 to %2.")
                        .arg(outcome.rows == 1 ? QStringLiteral("1 row")
                                               : QStringLiteral("%1 rows").arg(outcome.rows))
                        .arg(platform::QStringOfPath(path)),
                    QMessageBox::Ok, &dlg);
    box.exec();
}

} // namespace

void OnExportResults(CBrindlemarkDlg& dlg) {
    if (dlg.findChild<QTimer*>(QLatin1String(kJobTimerName)) != nullptr) {
        dlg.ShowMessage("An export is still being written; try again when it has finished.");
        return;
    }
    const int shown = dlg.ListProxy()->rowCount();
    ExportDialog dialog(dlg.State().GetRowCount(), shown, SuggestedPath(dlg),
                        dlg.State().Rows().SourceWidth() > 0, &dlg);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    const ExportChoice choice = dialog.Choice();
    ExportRequest request;
    request.path = platform::PathOfQString(choice.path);
    request.format = choice.jsonLines ? ExportFormat::JsonLines : ExportFormat::Csv;
    request.keepColumns = choice.keepColumns;
    if (choice.shownOnly && !dlg.ListProxy()->IsPassThrough()) {
        request.rows = dlg.ShownListRows();
    }

    auto job = std::make_shared<ExportJob>();
    AppState& state = dlg.State();
    // The state waits for its counted threads before it goes, and the rows it reads
    // belong to it.
    state.StartThread([&state, job, request] {
        // What an export of ours to this file left when the program was killed.
        RemoveStaleExportTemporaries(request.path);
        ExportOutcome outcome = ExportRows(state.Rows(), request, &job->cancel);
        std::lock_guard lock(job->mutex);
        job->outcome = std::move(outcome);
        job->done = true;
        job->finished.notify_all();
    });
    auto* timer = new ExportPoll(job, &dlg);
    timer->setObjectName(QLatin1String(kJobTimerName));
    timer->setInterval(kPollMs);
    QObject::connect(timer, &QTimer::timeout, &dlg, [&dlg, timer, job, path = request.path] {
        ExportOutcome outcome;
        {
            std::lock_guard lock(job->mutex);
            if (!job->done) {
                return;
            }
            outcome = job->outcome;
        }
        timer->stop();
        timer->deleteLater();
        timer->setObjectName(QString());
        ShowOutcome(dlg, outcome, path);
    });
    timer->start();
}

void EndRunningExport(CBrindlemarkDlg& dlg, std::chrono::milliseconds patience) {
    // Only an export still being written has a poll timer under this name.
    const auto* poll =
        dynamic_cast<const ExportPoll*>(dlg.findChild<QTimer*>(QLatin1String(kJobTimerName)));
    if (poll == nullptr) {
        return;
    }
    const std::shared_ptr<ExportJob> job = poll->Job();
    std::unique_lock lock(job->mutex);
    if (job->finished.wait_for(lock, patience, [&job] { return job->done; })) {
        return;
    }
    // A cancelled export stops at its next chunk of rows and removes its temporary
    // file; only a write stuck in the file system takes longer than this.
    constexpr std::chrono::seconds kCancelWait{10};
    job->cancel = true;
    job->finished.wait_for(lock, kCancelWait, [&job] { return job->done; });
}

} // namespace tarnwick
