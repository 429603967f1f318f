#include "app/brindlemark_app.h"

#include "app/window/brindlemark_dlg.h"
#include "check/run_control.h"
#include "net/http_request.h"
#include "res/resource_ids.h"
#include "service/preparation.h"
#include "urllist/list_menu.h"
#include "urllist/url_file_loader.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <csignal>
#include <unistd.h>

namespace tarnwick {

void InitMainWindow(CBrindlemarkDlg& dlg) {
    InternetOptions options;
    options.extraCaFile = dlg.GetSettings().caFile;
    OpenDefaultInternetHandle(options);

    dlg.OnInitDialog();
    QObject::connect(&dlg, &CBrindlemarkDlg::loadClicked, &dlg,
                     [&dlg] { OnLoadUrlsFromFile(dlg); });
    QObject::connect(&dlg, &CBrindlemarkDlg::startClicked, &dlg, [&dlg] { OnStart(dlg); });
    QObject::connect(&dlg, &CBrindlemarkDlg::stopClicked, &dlg, [&dlg] { OnStop(dlg); });
    QObject::connect(&dlg, &CBrindlemarkDlg::listRightClicked, &dlg,
                     [&dlg](int row) { OnListRightClick(dlg, row); });
    StartPreparationThread(dlg);
}

void EndProgram(CBrindlemarkDlg& dlg) {
    // Held from a result file's open to its close and never across a call to
    // the UI thread, so taking it here cannot wait for long.
    dlg.m_csResultFile.lock();
    std::fflush(nullptr);
    _exit(0);
}

int RunTarnwick(int argc, char** argv) {
    // A peer that closes its connection must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
    if (!InitNetworkLayer()) {
        const QString caption =
            QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        QMessageBox::warning(nullptr, caption, QString::fromLatin1(res::kSocketsFailedText));
        return 1;
    }
    auto* dlg = new CBrindlemarkDlg(); // never destroyed: the process ends under live workers
    InitMainWindow(*dlg);
    dlg->exec();
    EndProgram(*dlg);
}

} // namespace tarnwick
