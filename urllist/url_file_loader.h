// Loading a URL file into the list: the file dialog, the Load button's
// handler and the loader thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace tarnwick {

class CBrindlemarkDlg;

// The open-file dialog for "Text File(*.txt)"; the chosen path as the file
// system's bytes, or "" when the user cancels.
std::string PickUrlFile(QWidget* owner);

// A line trimmed of space, tab, LF, VT, FF and CR at both ends.
std::string_view TrimLine(std::string_view line);

// Reads the file line by line (a line ends at LF; a lone CR does not end it)
// and calls `onUrl` for every trimmed line that holds a "."; returns how many
// URLs it found. A file that cannot be opened gives 0; a read error keeps what
// was read before it.
int ForEachUrlInFile(const std::string& path,
                     const std::function<void(std::string_view url, int index)>& onUrl);

// The Load button (UI thread): ignored while a load is under way; otherwise
// asks for a file and starts a loader thread for it.
void OnLoadUrlsFromFile(CBrindlemarkDlg& dlg);

// UI thread: starts a loader thread for `path`, as the Load button does for
// the file picked in its dialog; does nothing when `path` is empty or a load
// is under way.
void StartLoadingUrlFile(CBrindlemarkDlg& dlg, const std::string& path);

// The loader thread's body: replaces the rows with the URLs of
// dlg.m_strUrlFile and reports progress in pane 0. Returns 0.
int LoadUrlFile(CBrindlemarkDlg& dlg);

} // namespace tarnwick
