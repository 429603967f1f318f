// The settings window's place in the program: opening it over the main window, the
// test lookup it makes, the new settings taking effect once the program is idle,
// and the first start of a build that names no maker's service.
#pragma once

#include "app/run_settings.h"
#include "app/window/settings_dialog.h"
#include "core/settings.h"

#include <QString>

namespace tarnwick {

class CBrindlemarkDlg;

// What the session's settings were made from: the settings before the settings file
// (the build's, or a test's), and the command line's options, which keep overriding
// the file for as long as the program runs.
struct SettingsOrigin {
    Settings base;
    SettingOverrides overrides;
};

// The words of a first start with no maker's service and no key, above the fields.
inline constexpr char kFirstStartIntro[] =
    "Tarnwick checks URLs against Google Safe Browsing with your own API key. Name the "
    "file that holds your key (a file only you can read), then test the connection and "
    "press OK.";

// Whether the settings leave the program nothing to look up with: no maker's service
// and no key.
bool NeedsFirstStartSettings(const Settings& settings);

// UI thread, at start-up: when NeedsFirstStartSettings, opens the settings window
// with kFirstStartIntro above its fields. True when it opened.
bool OfferFirstStartSettings(CBrindlemarkDlg& dlg, const SettingsOrigin& origin);

// The test lookup with the fields as typed over `origin`'s base and under its
// command-line options: the maker's service's answer with that source, else one tiny
// lookup with the key read from its file. The process's request context trusts the
// CA files as typed from then on, until the window puts those in force back.
// Blocking; called on the settings window's test thread.
ConnectionTestResult TestTypedSettings(const SettingsOrigin& origin, const SettingValues& typed);

// UI thread: shows the settings window (with `intro` above the fields when not
// empty); on OK its fields are saved and take effect as ApplySavedSettings says.
// True when the user pressed OK.
bool OpenSettingsWindow(CBrindlemarkDlg& dlg, const SettingsOrigin& origin,
                        const QString& intro = {});

// UI thread: makes the settings `origin` gives with the file as it is now the
// window's. They take effect once no load, run, export or preparation is at work
// (a waiting preparation is ended for them); the next run uses them, and a new
// preparation starts when what it prepares changed. False with `error` when the
// settings cannot be used (a key file that cannot be read).
bool ApplySavedSettings(CBrindlemarkDlg& dlg, const SettingsOrigin& origin, std::string& error);

} // namespace tarnwick
