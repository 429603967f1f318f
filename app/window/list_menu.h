// The list's right-click menu: copy a row's URL, open it in the browser,
// check the failed rows again, open the results folder or export the results.
#pragma once

#include <span>
#include <string>

namespace tarnwick {

class CBrindlemarkDlg;

enum class ListCommand { CopyUrl, VisitUrl, CheckFailedAgain, OpenResults, ExportResults };

struct ListMenuItem {
    ListCommand command;
    const char* text;
};

// The menu's items, top to bottom.
std::span<const ListMenuItem> ListPopupMenu();

// Right click on list row `row` (-1: on no row), or Shift+F10 or the Menu key on
// it. Shows the menu for an existing row where the window says (beside a row
// chosen by keyboard, else at the cursor) and carries out the chosen command on
// the row's text as it is once the command was chosen.
void OnListRightClick(CBrindlemarkDlg& dlg, int row);

// Carries out menu command `command` for `row`; what the menu's choice does. Copy
// takes every selected row; Visit asks first when the row reports a threat.
void RunListCommand(CBrindlemarkDlg& dlg, int row, ListCommand command);

// The threat types a row's status reports ("MALWARE", "MALWARE, SOCIAL_ENGINEERING",
// "Unknown Threat"), or "" when the status is no threat.
std::string ReportedThreat(const std::string& status);

// True when `url` starts with "http://" or "https://" (in any case): only such a
// row can be opened in a browser.
bool HasWebAddress(const std::string& url);

} // namespace tarnwick
