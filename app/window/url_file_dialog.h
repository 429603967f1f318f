// The Load button's side in the window: the open-file dialog and the handler
// that hands the chosen file to the loader.
#pragma once

#include <string>

class QWidget;

namespace tarnwick {

class CBrindlemarkDlg;

// The open-file dialog for text lists (*.txt, *.csv, *.lst) or any file; the
// chosen path as the file system's bytes, or "" when the user cancels. A typed
// name is taken as it is, with no extension added.
std::string PickUrlFile(QWidget* owner);

// The Load button (UI thread): ignored while a load is under way; otherwise
// asks for a file and starts a loader thread for it.
void OnLoadUrlsFromFile(CBrindlemarkDlg& dlg);

} // namespace tarnwick
