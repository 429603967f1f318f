// The program's command line: `tarnwick [--help | --version | --print-settings] [FILE]`,
// or `tarnwick --check FILE [--results DIR] [--export OUT [--keep-columns]] [--resume |
// --failed-again]
// [--quiet] [--wait-service S]` for a check without a window; either with the settings
// options (--api, --api-key-file, --lookup-url, --ca-file, --service, --service-ca,
// --threads, --lookup-source, --proxy, --proxy-credentials-file, --config) for this run
// only. `--store-key FILE|-`, `--forget-key`, `--store-proxy-credentials FILE|-` and
// `--forget-proxy-credentials` keep secrets in the system's keychain.
#pragma once

#include "app/run_settings.h"

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick {

// --check's default bound on the waits between start-up attempts: the window's first
// three waits (10, 30 and 60 s), so that a cron job rides out a short outage and
// still ends.
inline constexpr int kDefaultWaitService = 100;

// A check run from the command line, without a window.
struct CheckCommand {
    std::string listFile;      // the URL list; "-" reads standard input
    std::string resultsFolder; // where the dated result folder goes; "" as the window does
    std::string exportFile;    // "" for no export; otherwise ends in .csv or .jsonl
    bool quiet = false;        // no progress, only the summary
    bool resume = false;       // continue the unfinished run over the unchanged listFile
    bool failedAgain = false;  // check again the failed rows of the saved run over it
    bool keepColumns = false;  // the export keeps a CSV list's own columns
    bool acceptCost = false;   // a Web Risk run over the cap of calls runs all the same
    // The longest total wait between attempts to prepare before the check gives up.
    std::chrono::seconds waitService{kDefaultWaitService};
};

// A secret to put in, or take out of, the system's keychain.
struct SecretCommand {
    std::string entry;  // kKeychainApiKeyEntry or kKeychainProxyEntry
    std::string what;   // "the API key", "the proxy's credentials"
    std::string source; // StoreSecret: the file it is read from; "-" standard input
};

struct CommandLine {
    enum class Action {
        Run,           // open the window (and load urlFile once it shows)
        Check,         // check `check.listFile` without a window
        ShowHelp,      // print text to standard output, exit with exitCode (0)
        ShowVersion,   // print text to standard output, exit with exitCode (0)
        PrintSettings, // print the settings in force (with `overrides`), exit 0
        StoreSecret,   // store `secret` in the keychain
        ForgetSecret,  // remove `secret` from the keychain
        UsageError,    // print text to standard error, exit with exitCode (2)
    };
    Action action = Action::Run;
    std::string urlFile;        // Run: the URL file to load at start-up; "" for none
    CheckCommand check;         // Check
    SecretCommand secret;       // StoreSecret, ForgetSecret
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
