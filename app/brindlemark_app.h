// Start-up of the program: the command line, the network layer, the main
// window with every control wired to its handler, the preparation thread, and
// the end.
#pragma once

#include "core/settings.h"

#include <string>

namespace tarnwick {

class CBrindlemarkDlg;

// Opens the default request context, initialises the window, connects its
// controls to their handlers and starts the preparation thread, last.
// "Settings..." opens the settings window over `origin`; without it, over the
// window's own settings and the user's settings file.
void InitMainWindow(CBrindlemarkDlg& dlg);
struct SettingsOrigin;
void InitMainWindow(CBrindlemarkDlg& dlg, const SettingsOrigin& origin);

// UI thread, once the window shows: loads the URL file named on the command
// line as if it had been picked in the file dialog, or, when it cannot be
// read, says so in a message box that names the file and the reason.
void LoadUrlFileAtStart(CBrindlemarkDlg& dlg, const std::string& path);

// UI thread: loads a file dropped on the window as LoadUrlFileAtStart does,
// unless the Load button could not be used now (a list is still loading), in
// which case a message box says so and nothing changes.
void LoadDroppedUrlFile(CBrindlemarkDlg& dlg, const std::string& path);

// Ends the process once no result line is half written and an export being written
// has finished (or, after 10 s, been cancelled and its temporary file removed):
// check workers may still be running, and nothing waits for them.
[[noreturn]] void EndProgram(CBrindlemarkDlg& dlg);

// The whole program: returns only for --help, --version or a usage error
// (which need no display), at the end of a --check run (which needs none either),
// or when the network layer cannot start.
int RunTarnwick(int argc, char** argv);
// The same with other settings than the built-in ones (tests point them at servers
// on ephemeral ports).
int RunTarnwick(int argc, char** argv, Settings settings);

} // namespace tarnwick
