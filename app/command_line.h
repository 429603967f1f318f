// The program's command line: `tarnwick [--help | --version | --print-settings] [FILE]`,
// or `tarnwick --check FILE [--results DIR] [--export OUT [--keep-columns]] [--resume |
// --failed-again]
// [--quiet]` for a check without a window; either with the settings options (--api,
// --api-key-file, --lookup-url, --ca-file, --service, --service-ca, --threads,
// --lookup-source, --config) for this run only.
#pragma once

#include "app/run_settings.h"

#include <string>
#include <vector>

namespace tarnwick {

// A check run from the command line, without a window.
struct CheckCommand {
    std::string listFile;      // the URL list; "-" reads standard input
    std::string resultsFolder; // where the dated result folder goes; "" as the window does
    std::string exportFile;    // "" for no export; otherwise ends in .csv or .jsonl
    bool quiet = false;        // no progress, only the summary
    bool resume = false;       // continue the unfinished run over the unchanged listFile
    bool failedAgain = false;  // check again the failed rows of the saved run over it
    bool keepColumns = false;  // the export keeps a CSV list's own columns
};

struct CommandLine {
    enum class Action {
        Run,           // open the window (and load urlFile once it shows)
        Check,         // check `check.listFile` without a window
        ShowHelp,      // print text to standard output, exit with exitCode (0)
        ShowVersion,   // print text to standard output, exit with exitCode (0)
        PrintSettings, // print the settings in force (with `overrides`), exit 0
        UsageError,    // print text to standard error, exit with exitCode (2)
    };
    Action action = Action::Run;
    std::string urlFile;        // Run: the URL file to load at start-up; "" for none
    CheckCommand check;         // Check
    SettingOverrides overrides; // Run, Check and PrintSettings
    int exitCode = 0;
    std::string text;
};

// Parses the program's arguments as main received them (the first one is the
// program's path). Pure: it neither prints, nor exits, nor looks at the file,
// and needs no QCoreApplication, so it can run before anything that wants a
// display. Qt's own options (-platform, -style, ...) are not among those it
// knows: Qt never sees the command line (see RunTarnwick).
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

} // namespace tarnwick
