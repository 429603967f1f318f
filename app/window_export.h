// "Export Results..." in the window: the dialog's choices, the file written on a
// worker thread so that the window stays responsive, and a box that says how it
// went.
#pragma once

#include <chrono>

namespace tarnwick {

class CBrindlemarkDlg;

// UI thread: asks what to export and where; with "Shown rows only" takes the rows
// the view shows now, in its order, in one pass; then writes the file on a thread
// the window's state counts. While one export is being written, another waits for
// it: a box says so. The outcome (rows written, or why nothing was) shows in a box.
void OnExportResults(CBrindlemarkDlg& dlg);

// UI thread, as the program ends (which does not wait for worker threads): lets an
// export being written finish for up to `patience`, then cancels it and waits (up to
// 10 s) for it to remove its temporary file, so that closing the window mid-export
// leaves either the whole file or none.
void EndRunningExport(CBrindlemarkDlg& dlg, std::chrono::milliseconds patience);

} // namespace tarnwick
