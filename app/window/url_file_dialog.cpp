/*
 * Runs a modal dialog for one existing file and passes the chosen path, as a byte string, to the
 * window's LoadUrlFile; no dialog opens while a load is running.
 */
#include "app/window/url_file_dialog.h"

#include "app/window/brindlemark_dlg.h"
#include "platform/native_text.h"

#include <QFile>
#include <QFileDialog>

namespace tarnwick {

std::string PickUrlFile(QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(
        {QStringLiteral("Text files (*.txt *.csv *.lst)"), QStringLiteral("All files (*)")});
    // Qt's own dialog: the same on every desktop, and drivable in tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return platform::PathOfQString(dialog.selectedFiles().front());
}

void OnLoadUrlsFromFile(CBrindlemarkDlg& dlg) {
    if (dlg.State().IsLoading()) {
        return;
    }
    // A cancelled dialog is not filtered out here: LoadUrlFile is then called with an empty path.
    dlg.LoadUrlFile(PickUrlFile(&dlg));
}

} // namespace tarnwick
