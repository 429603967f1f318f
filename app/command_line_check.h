// A check run from the command line, without a window or a display: the list is
// read, the maker's service is asked for the lookup set-up, the check engine
// runs as the window's Start runs it, progress goes to standard error, the
// summary to standard output, and the exit status says what was found.
#pragma once

#include "app/command_line.h"
#include "core/settings.h"

#include <string>

namespace tarnwick {

// Exit statuses of a command-line check; a stop by a signal exits 128 + its number.
inline constexpr int kExitAllGood = 0;
inline constexpr int kExitThreatFound = 1;
inline constexpr int kExitCannotCheck = 2; // usage, list, settings, key or export
inline constexpr int kExitNotAllChecked = 3;
// 4, kExitServiceUnusable (app/run_settings.h): a service could not be used.

// The counts of a finished check, read from the rows.
struct CheckCounts {
    int total = 0;
    int checked = 0; // rows with a verdict, "check failed" included
    int red = 0;
    int failed = 0;
    int notAUrl = 0; // rows that name no URL, among the checked ones
};

// The exit status for `counts`: a threat wins (even over an export that failed, so
// that a threat is never hidden), then an export that could not be written, then rows
// left without a good verdict; 0 only when every row is good or names no URL (such a
// row, like a skipped line, is nothing a later check could judge) and the export, if
// any, was written. (A stop by a signal is decided before this.)
int CheckExitStatus(const CheckCounts& counts, bool exportFailed = false);

// "total:N  checked:N  red:N  failed:N", then "  not a URL:N" when there are any.
std::string CheckCountsText(const CheckCounts& counts);

// One progress line: "42% · 1850 URLs/s · 5 min 13 s left · red 3 · failed 0 · 2 workers",
// the last the workers running now.
std::string CheckProgressLine(int checked, int total, double rate, int red, int failed,
                              int workers);

// Runs the whole check in this thread, which must be the process's only thread
// when it is called (SIGINT and SIGTERM are blocked for every thread it starts and
// read from a signalfd). `settings` have the settings file and `overrides` applied;
// the secrets are read here, from the system's keychain or the files the settings
// name. When the lookup set-up cannot be had, it is tried again after the settings'
// retry delays while their sum stays within command.waitService. `programPath` is
// argv[0]. Returns the exit status.
int RunCommandLineCheck(const CheckCommand& command, const SettingOverrides& overrides,
                        Settings settings, const char* programPath);

} // namespace tarnwick
