#include "urllist/list_menu.h"

#include "app/window/brindlemark_dlg.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"

#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>

namespace tarnwick {

void OnListRightClick(CBrindlemarkDlg& dlg, int row) {
    if (row < 0 || row >= dlg.GetRowCount()) {
        return;
    }
    QMenu menu(&dlg);
    for (const res::MenuItem& item : res::ListPopupMenu()) {
        menu.addAction(QString::fromLatin1(item.text))->setData(item.command);
    }
    const QAction* chosen = menu.exec(QCursor::pos());
    if (chosen != nullptr) {
        RunListCommand(dlg, row, chosen->data().toInt());
    }
}

void RunListCommand(CBrindlemarkDlg& dlg, int row, int command) {
    const std::string url = dlg.GetRowUrl(row);
    const QString text = QString::fromLocal8Bit(url.data(), static_cast<qsizetype>(url.size()));
    if (command == res::kCommandCopyUrl) {
        QGuiApplication::clipboard()->setText(text);
    } else if (command == res::kCommandVisitUrl) {
        if (url.find("://") != std::string::npos) {
            QDesktopServices::openUrl(QUrl(text));
        } else {
            dlg.ShowMessage("Login url was not found.");
        }
    }
}

} // namespace tarnwick
