/*
 * Shows the right-click menu for a list row and carries out the command picked. OnListRightClick
 * ignores rows outside the list, stores each command number in its menu action and hands the
 * chosen number to RunListCommand. Two commands go straight to the dialog without using the row;
 * copying and visiting work on the row's URL.
 */
#include "urllist/list_menu.h"

#include "app/window/brindlemark_dlg.h"
#include "res/dialog_template.h"
#include "res/resource_ids.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <string_view>

namespace tarnwick {

void OnListRightClick(CBrindlemarkDlg& dlg, int row) {
    if (row < 0 || row >= dlg.GetRowCount()) {
        return;
    }
    QMenu menu(&dlg);
    for (const res::MenuItem& item : res::ListPopupMenu()) {
        menu.addAction(QString::fromLatin1(item.text))->setData(item.command);
    }
    // exec blocks until the menu closes and returns null when it is dismissed. The action belongs
    // to `menu`, so its data is read while that still exists.
    const QAction* chosen = menu.exec(dlg.MenuPosition());
    if (chosen != nullptr) {
        RunListCommand(dlg, row, chosen->data().toInt());
    }
}

void RunListCommand(CBrindlemarkDlg& dlg, int row, int command) {
    if (command == res::kCommandCheckFailedAgain) {
        emit dlg.checkFailedAgainClicked();
        return;
    }
    if (command == res::kCommandOpenResults) {
        dlg.OpenResultFolder();
        return;
    }
    const std::string url = dlg.GetRowUrl(row);
    const QString text = QString::fromLocal8Bit(url.data(), static_cast<qsizetype>(url.size()));
    if (command == res::kCommandCopyUrl) {
        QGuiApplication::clipboard()->setText(text);
    } else if (command == res::kCommandVisitUrl) {
        // The desktop picks a program by scheme, so text without a web scheme is stopped here with
        // its own message.
        if (!HasWebAddress(url)) {
            dlg.ShowMessage("This row has no web address (http:// or https://) to open.");
        } else if (!QDesktopServices::openUrl(QUrl(text))) {
            dlg.ShowMessage("No web browser could be started to open:\n" + url);
        }
    }
}

bool HasWebAddress(const std::string& url) {
    const auto startsWith = [&url](std::string_view scheme) {
        if (url.size() < scheme.size()) {
            return false;
        }
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

} // namespace tarnwick
