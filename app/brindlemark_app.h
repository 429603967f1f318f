// Start-up of the program: the network layer, the main window with every
// control wired to its handler, the preparation thread, and the end.
#pragma once

namespace tarnwick {

class CBrindlemarkDlg;

// Opens the default request context, initialises the window, connects its
// controls to their handlers and starts the preparation thread, last.
void InitMainWindow(CBrindlemarkDlg& dlg);

// Ends the process at once once no result line is half written: workers may
// still be running, and nothing waits for them.
[[noreturn]] void EndProgram(CBrindlemarkDlg& dlg);

// The whole program: returns only when the network layer cannot start.
int RunTarnwick(int argc, char** argv);

} // namespace tarnwick
