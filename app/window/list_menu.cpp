/*
 * Turns a right click on a row into one command and carries it out. OnListRightClick() builds the
 * menu from a fixed table and passes the chosen command to RunListCommand(), where the effects
 * are. ReportedThreat() supplies both the menu's hint and the question asked before a browser
 * opens, so the two agree on what counts as a threat.
 */
#include "app/window/list_menu.h"

#include "app/window/brindlemark_dlg.h"
#include "app/window/shown_text.h"
#include "app/window/verdict_colours.h"
#include "codec/text_util.h"
#include "platform/native_text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QUrl>
#include <string_view>

namespace tarnwick {
namespace {

constexpr ListMenuItem kListPopup[] = {
    {ListCommand::CopyUrl, "Copy Url"},
    {ListCommand::VisitUrl, "Visit Url On Browser"},
    {ListCommand::CheckFailedAgain, "Check Failed Again"},
    {ListCommand::OpenResults, "Open Results Folder"},
    {ListCommand::ExportResults, "Export Results..."},
};

} // namespace

std::span<const ListMenuItem> ListPopupMenu() {
    return kListPopup;
}

void OnListRightClick(CBrindlemarkDlg& dlg, int row) {
    // Also covers -1, a click on no row.
    if (row < 0 || row >= dlg.State().GetRowCount()) {
        return;
    }
    QMenu menu(&dlg);
    const bool reported = !ReportedThreat(dlg.State().GetRowStatus(row)).empty();
    for (const ListMenuItem& item : ListPopupMenu()) {
        QString text = QString::fromLatin1(item.text);
        if (item.command == ListCommand::VisitUrl && reported) {
            text += QStringLiteral("\treported, asks first"); // beside it, where keys go
        }
        // The command travels as the action's data, so the label can be extended, as above,
        // without affecting which command runs.
        menu.addAction(text)->setData(static_cast<int>(item.command));
    }
    const QAction* chosen = menu.exec(dlg.MenuPosition());
    // The menu returns null when it is dismissed without a choice.
    if (chosen != nullptr) {
        RunListCommand(dlg, row, static_cast<ListCommand>(chosen->data().toInt()));
    }
}

void RunListCommand(CBrindlemarkDlg& dlg, int row, ListCommand command) {
    // This command and the next two concern the whole window, so they return before the row's URL
    // is read.
    if (command == ListCommand::CheckFailedAgain) {
        emit dlg.checkFailedAgainClicked();
        return;
    }
    if (command == ListCommand::OpenResults) {
        dlg.OpenResultFolder();
        return;
    }
    if (command == ListCommand::ExportResults) {
        emit dlg.exportClicked();
        return;
    }
    const std::string url = dlg.State().GetRowUrl(row);
    const QString text = platform::QStringOfText(url);
    if (command == ListCommand::CopyUrl) {
        // Every selected row, as Ctrl+C copies; the row alone when none is selected.
        if (!dlg.CopySelectedUrls()) {
            QGuiApplication::clipboard()->setText(text);
        }
    } else if (command == ListCommand::VisitUrl) {
        // Tested before the threat question, so nobody is asked to confirm an address that could
        // not be opened anyway.
        if (!HasWebAddress(url)) {
            dlg.ShowMessage("This row has no web address (http:// or https://) to open.");
            return;
        }
        // The status is read afresh rather than carried over from the menu, as it may have changed
        // while the menu was open.
        const std::string threat = ReportedThreat(dlg.State().GetRowStatus(row));
        if (!threat.empty() &&
            !dlg.Confirm(QStringLiteral("This address was reported as %1. Open it anyway?")
                             .arg(ShownText(threat)))) {
            return;
        }
        dlg.OpenOrSay(QUrl(text), "No web browser could be started to open:\n" + url);
    }
}

std::string ReportedThreat(const std::string& status) {
    // A threat status is itself the text naming the threats, so it is returned unchanged.
    return LookOfStatus(status) == StatusLook::Threat ? status : std::string();
}

bool HasWebAddress(const std::string& url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

} // namespace tarnwick
