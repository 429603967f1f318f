/*
 * Turns the program's arguments into one CommandLine value that RunTarnwick acts on, without
 * needing a running Qt application. The arguments take two ways: decoded to QString they go
 * through QCommandLineParser, which decides which options are set and what is positional, while
 * paths and setting values are fetched again from the raw bytes. After a successful parse the
 * order of the checks sets precedence: help, version, the keychain commands, --print-settings,
 * --check, and last the window with an optional FILE. The first contradiction found ends the parse
 * as a usage error with a message and the whole help.
 */
#include "app/command_line.h"

#include "check/result_export.h"
#include "platform/native_text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <tarnwick/build_settings.h>

namespace tarnwick {
namespace {

// The help text promises status 2 for a usage error, and RunTarnwick returns the same number for
// settings it cannot use, so the three belong together.
constexpr int kUsageExitCode = 2;

// For text that is printed. File names and setting values are taken from the raw arguments where
// possible and do not come through here.
std::string ToLocal(const QString& text) {
    return platform::TextOfQString(text);
}

// The one argument after the program's path that is not the first "--", as
// its bytes: decoding a name that is not valid UTF-8 and encoding it again
// would change it. "" when there is not exactly one.
std::string OnlyOperand(const std::vector<std::string>& arguments) {
    // Options and their values count as operands too, so a single entry means that nothing but
    // FILE was given.
    std::vector<std::string> operands;
    bool separatorSeen = false;
    // Starts at 1 because entry 0 is the program's path.
    for (size_t i = 1; i < arguments.size(); ++i) {
        // Only the first "--" is a separator. For "tarnwick -- --" the second one is kept and is
        // the file's name.
        if (!separatorSeen && arguments[i] == "--") {
            separatorSeen = true;
        } else {
            operands.push_back(arguments[i]);
        }
    }
    // "tarnwick list.txt" gives "list.txt", but "tarnwick --threads 4 list.txt" has three operands
    // and gives "", which sends the caller to the parser's decoded name.
    return operands.size() == 1 ? operands.front() : std::string();
}

// The bytes given to option `--name` (as "--name VALUE" or "--name=VALUE"), the
// last one when it is given more than once, as the parser takes it.
std::string RawOptionValue(const std::vector<std::string>& arguments, const std::string& name) {
    // Built with both dashes because arguments are compared whole, so `name` must be the option's
    // long name without them.
    const std::string flag = "--" + name;
    std::string value;
    for (size_t i = 1; i < arguments.size(); ++i) {
        // Whatever follows a bare "--" is positional, even when it is spelled like an option.
        if (arguments[i] == "--") {
            break;
        }
        // A flag in last place has no value to take; the bound keeps the read inside the vector,
        // and the parser has already refused such a command line.
        if (arguments[i] == flag && i + 1 < arguments.size()) {
            // Stepping over the value keeps it from being looked at as a flag in the next round.
            value = arguments[++i];
        } else if (arguments[i].rfind(flag + "=", 0) == 0) {
            // The "=" in the prefix test keeps "--service-ca=x" from matching "--service". Only
            // that first "=" is cut off, so "--export=a=b.csv" gives "a=b.csv".
            value = arguments[i].substr(flag.size() + 1);
        }
    }
    // "" stands both for an option that is absent and for one given an empty value, so callers
    // that must tell the two apart ask the parser's isSet() as well.
    return value;
}

} // namespace

// Expects the program's path in front, as argv has it. The raw `arguments` stay in use to the end,
// next to the decoded `list`, because values are read from them.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    QStringList list;
    for (const std::string& argument : arguments) {
        list << platform::QStringOfPath(argument);
    }
    // "/usr/bin/tarnwick" becomes "tarnwick" in the usage lines, the version line and the error
    // messages.
    const QString program =
        list.isEmpty() ? QStringLiteral("tarnwick") : QFileInfo(list.front()).fileName();
    // The parser takes the first entry for the program's name and skips it, so even an empty
    // argument list needs one.
    if (list.isEmpty()) {
        list << program;
    }

    QCommandLineParser parser;
    // Scripts rely on the statuses listed here, so the text has to change together with the code
    // that returns them.
    parser.setApplicationDescription(
        QStringLiteral("Checks lists of web addresses against Google Safe Browsing.\n"
                       "Without FILE the window opens with an empty list.\n"
                       "\n"
                       "With --check the list is checked without a window (no display is\n"
                       "needed): progress goes to standard error, the summary to standard\n"
                       "output, and the exit status says what was found:\n"
                       "  0  every row is good\n"
                       "  1  at least one row is a threat (even when the export then failed)\n"
                       "  2  usage error, an unreadable or empty list, a damaged settings\n"
                       "     file, an unusable key file, a results folder or export path that\n"
                       "     cannot be written (found before any lookup), or an export that\n"
                       "     could not be written\n"
                       "  3  some rows could not be checked (and none is a threat)\n"
                       "  4  the lookup service or the maker's service could not be reached\n"
                       "     or refused the key, after the start-up retries of --wait-service\n"
                       "     (the host, any proxy and the reason go to standard error)\n"
                       "  130, 143  stopped by SIGINT or SIGTERM; what was judged is written\n"
                       "A stop by a signal wins over a threat, a threat over 2, 2 over 4, and\n"
                       "4 over 3.\n"
                       "\n"
                       "A list with more than 50000000 lines (blank ones too) is refused whole;\n"
                       "the environment variable TARNWICK_MAX_ROWS=N sets another limit."));
    // Our own -h and -v rather than addHelpOption(): that one also adds
    // --help-all, which lists Qt's options through the QGuiApplication that
    // does not exist yet.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    // The list is this option's value, not a positional argument, so a positional name beside
    // --check is surplus and is refused below.
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Check the URL list FILE (\"-\": standard input) without a window, with "
                       "the window's preparation, retries, verdicts and result files."),
        QStringLiteral("FILE"));
    // The name is spelled again in the RawOptionValue call below. Renamed here alone, the option
    // would still parse, but its folder would come back as "" and be refused as an empty name.
    const QCommandLineOption results(
        QStringLiteral("results"),
        QStringLiteral("With --check: make the dated result folder in DIR (created when "
                       "missing)."),
        QStringLiteral("DIR"));
    const QCommandLineOption exportTo(
        QStringLiteral("export"),
        QStringLiteral("With --check: also write every row's verdict to OUT, as CSV (.csv) or "
                       "JSON Lines (.jsonl), once the check ends."),
        QStringLiteral("OUT"));
    const QCommandLineOption keepColumns(
        QStringLiteral("keep-columns"),
        QStringLiteral("With --export OUT.csv of a CSV list: write every column of the list, "
                       "in its order, then verdict, threat_types, reason and checked_at."));
    const QCommandLineOption resume(
        QStringLiteral("resume"),
        QStringLiteral("With --check: continue the unfinished run over the same, unchanged "
                       "FILE in its own result folder, checking only the rows it left. "
                       "Without it, a new run replaces the unfinished one."));
    const QCommandLineOption failedAgain(
        QStringLiteral("failed-again"),
        QStringLiteral("With --check: check again the rows that failed (or were never reached) "
                       "in the last run over the same, unchanged FILE, as the window's Check "
                       "Failed Again does, writing to that run's result folder. A run that ends "
                       "with failed rows keeps its saved progress for this."));
    const QCommandLineOption acceptCost(
        QStringLiteral("accept-cost"),
        QStringLiteral("With --check: run a Web Risk check even when it would make more paid "
                       "calls than the cap (--max-calls, or the maker's); without it such a "
                       "check is refused with exit status 2."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("With --check: print only the summary."));
    // The waits add up: 10 + 30 + 60 = 100 seconds, hence three more attempts. The default is not
    // set here; without the option, waitService keeps the value CheckCommand starts with.
    const QCommandLineOption waitService(
        QStringLiteral("wait-service"),
        QStringLiteral("With --check: when the lookup set-up cannot be had at start-up, try "
                       "again after 10, 30 and 60 s, then every 5 minutes, as the window does, "
                       "waiting S seconds in all at most (default 100: three more attempts; "
                       "0: none)."),
        QStringLiteral("S"));
    const QCommandLineOption storeKey(
        QStringLiteral("store-key"),
        QStringLiteral("Store your Google API key in the system's keychain, read from FILE "
                       "(mode 600) or, with \"-\", from standard input, and exit. A key in the "
                       "keychain is used before the apiKeyFile setting; never give a key on the "
                       "command line."),
        QStringLiteral("FILE"));
    const QCommandLineOption forgetKey(
        QStringLiteral("forget-key"),
        QStringLiteral("Remove your API key from the system's keychain and exit."));
    const QCommandLineOption storeProxyCredentials(
        QStringLiteral("store-proxy-credentials"),
        QStringLiteral("Store the proxy's user:password in the system's keychain, read from "
                       "FILE (mode 600) or standard input (\"-\"), and exit."),
        QStringLiteral("FILE"));
    const QCommandLineOption forgetProxyCredentials(
        QStringLiteral("forget-proxy-credentials"),
        QStringLiteral("Remove the proxy's credentials from the system's keychain and exit."));
    // Settings for this run only, over those of the settings file.
    struct SettingOption {
        // Its first name is also the one looked up in the raw arguments, so the long name has to
        // stay first.
        QCommandLineOption option;
        // Key under which the value is stored in the overrides. It can differ from the option's
        // name: --service fills "serviceUrl".
        const char* setting;
    };
    // One row is enough to add a setting to the parser, the help and the overrides, since both
    // loops below run over this table. Values are passed on as text without a range check here, so
    // "--threads 99" leaves this function as "99".
    const SettingOption settingOptions[] = {
        {{QStringLiteral("api"),
          QStringLiteral("Look up with v4, v5, v5-local, webrisk or webrisk-local."),
          QStringLiteral("API")},
         "api"},
        {{QStringLiteral("api-key-file"),
          QStringLiteral("Read your own Google API key from FILE (one line, mode 600), for this "
                         "run before the keychain; looks up with your key instead of the "
                         "maker's service."),
          QStringLiteral("FILE")},
         "apiKeyFile"},
        {{QStringLiteral("lookup-url"),
          QStringLiteral("The Safe Browsing service, an https:// address (default "
                         "https://safebrowsing.googleapis.com)."),
          QStringLiteral("URL")},
         "lookupUrl"},
        {{QStringLiteral("ca-file"),
          QStringLiteral("Also trust the CAs in the PEM FILE for the lookup service."),
          QStringLiteral("FILE")},
         "caFile"},
        {{QStringLiteral("service"), QStringLiteral("The maker's service, an https:// address."),
          QStringLiteral("URL")},
         "serviceUrl"},
        {{QStringLiteral("service-ca"),
          QStringLiteral("Also trust the CAs in the PEM FILE for the maker's service."),
          QStringLiteral("FILE")},
         "serviceCa"},
        {{QStringLiteral("threads"), QStringLiteral("Send N requests at a time (1-16)."),
          QStringLiteral("N")},
         "threads"},
        {{QStringLiteral("proxy"),
          QStringLiteral("Send every request through PROXY: an http://, https:// or socks5h:// "
                         "address, none (direct), or system (the http_proxy, https_proxy and "
                         "no_proxy variables; the default). Its credentials come from the "
                         "keychain or --proxy-credentials-file, never from the address."),
          QStringLiteral("PROXY")},
         "proxy"},
        {{QStringLiteral("proxy-credentials-file"),
          QStringLiteral("Read the proxy's user:password from FILE (one line, mode 600)."),
          QStringLiteral("FILE")},
         "proxyCredentialsFile"},
        {{QStringLiteral("calls-per-minute"),
          QStringLiteral(
              "With --api webrisk or webrisk-local, make at most N calls a minute (default: the "
              "maker's, or Web Risk's quota of 6000)."),
          QStringLiteral("N")},
         "webRiskCallsPerMinute"},
        {{QStringLiteral("extended-coverage"),
          QStringLiteral("With --api webrisk or webrisk-local, also ask for "
                         "SOCIAL_ENGINEERING_EXTENDED_COVERAGE (yes or no)."),
          QStringLiteral("yes|no")},
         "webRiskExtendedCoverage"},
        {{QStringLiteral("calls-this-month"),
          QStringLiteral("With Web Risk, the uris.search calls your project made so far this "
                         "month, for the cost said before the run (default: the maker's, or "
                         "not known: every call counted as billed)."),
          QStringLiteral("N")},
         "webRiskCallsThisMonth"},
        {{QStringLiteral("max-calls"),
          QStringLiteral("With Web Risk, the most paid calls a run makes; a larger run is "
                         "refused unless --accept-cost (default: the maker's cap, or none)."),
          QStringLiteral("N")},
         "webRiskMaxCalls"},
        {{QStringLiteral("lookup-source"),
          QStringLiteral("Take the lookup set-up from the maker's service (maker) or use your "
                         "own key (own-key)."),
          QStringLiteral("SOURCE")},
         "lookupSource"},
    };
    // Kept out of the table above because it picks the file that settings are read from and is
    // stored in configFile, not among the override values.
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Read the settings from FILE instead of the user's settings file."),
        QStringLiteral("FILE"));
    const QCommandLineOption printSettings(
        QStringLiteral("print-settings"),
        QStringLiteral("Print the settings in force, one \"name = value\" a line, and exit."));
    // The help lists options in the order they are added. An option left out here would be refused
    // by parse() as unknown.
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(check);
    parser.addOption(results);
    parser.addOption(exportTo);
    parser.addOption(keepColumns);
    parser.addOption(resume);
    parser.addOption(failedAgain);
    parser.addOption(quiet);
    parser.addOption(acceptCost);
    parser.addOption(waitService);
    parser.addOption(storeKey);
    parser.addOption(forgetKey);
    parser.addOption(storeProxyCredentials);
    parser.addOption(forgetProxyCredentials);
    for (const SettingOption& option : settingOptions) {
        parser.addOption(option.option);
    }
    parser.addOption(config);
    parser.addOption(printSettings);
    // This only describes FILE in the help; the parser accepts any number of positional arguments,
    // so the count is checked further down.
    parser.addPositionalArgument(
        QStringLiteral("FILE"),
        QStringLiteral("Text file of URLs, one a line, to load at start-up as if it were "
                       "picked with \"Load Urls From File\"."),
        QStringLiteral("[FILE]"));

    // QCommandLineParser names the program in its usage line only through a
    // QCoreApplication; put the name from the arguments in its place.
    QString helpText = parser.helpText();
    // The parser's first line, its own usage line, is dropped and the rest kept from its newline
    // on. A single arg() call fills every %1.
    helpText =
        QStringLiteral("Usage: %1 [options] [FILE]\n"
                       "       %1 --check FILE [--results DIR] "
                       "[--export OUT.csv|OUT.jsonl [--keep-columns]]\n"
                       "           [--resume | --failed-again] [--quiet] [--wait-service S]\n"
                       "           [--accept-cost]\n"
                       "       %1 --print-settings [settings options]\n"
                       "       %1 --store-key FILE|- | --forget-key\n"
                       "       %1 --store-proxy-credentials FILE|- | "
                       "--forget-proxy-credentials")
            .arg(program) +
        helpText.mid(helpText.indexOf(QLatin1Char('\n')));

    // Nothing on the way to the last return sets the action, so opening the window rests on the
    // action a new CommandLine starts with.
    CommandLine result;
    // Overwrites any action already chosen, so it can be returned at any point. Fields filled in
    // before the error stay in the result, but RunTarnwick uses just the text and the exit code
    // for this action.
    auto usageError = [&](const QString& message) {
        result.action = CommandLine::Action::UsageError;
        result.exitCode = kUsageExitCode;
        result.text =
            ToLocal(program + QStringLiteral(": ") + message + QStringLiteral("\n\n") + helpText);
        return result;
    };

    // parse() hands errors back, where process() would print them and exit by itself. It comes
    // before the help check, so "--help --nonsense" is a usage error.
    if (!parser.parse(list)) {
        return usageError(parser.errorText());
    }
    // Tested ahead of the rules about combinations, so "--help --resume" shows the help instead of
    // a complaint about --resume.
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::ShowHelp;
        result.text = ToLocal(helpText);
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::ShowVersion;
        result.text = ToLocal(program + QLatin1Char(' ') + QLatin1String(built_in::kVersion) +
                              QLatin1Char('\n'));
        return result;
    }
    // Collected before any action is chosen, so that --print-settings, --check and the window all
    // get the same overrides.
    for (const SettingOption& option : settingOptions) {
        // An option given an empty value still makes an entry, whereas an absent one makes none
        // and leaves the setting alone.
        if (parser.isSet(option.option)) {
            result.overrides.values[option.setting] =
                RawOptionValue(arguments, option.option.names().front().toStdString());
        }
    }
    if (parser.isSet(config)) {
        result.overrides.configFile = RawOptionValue(arguments, "config");
        // Let through, an empty name would look just like no --config at all.
        if (result.overrides.configFile.empty()) {
            return usageError(QStringLiteral("--config: FILE is an empty name"));
        }
    }
    // Decoded names, good for counting and for messages; the name to open is taken from the raw
    // arguments when it can be.
    const QStringList files = parser.positionalArguments();
    struct SecretOption {
        // Points at the option objects declared above, which outlive this table.
        const QCommandLineOption* option;
        CommandLine::Action action;
        const char* entry;
        const char* what;
    };
    // The store and forget options of a secret share one keychain entry, so that forgetting
    // removes what storing wrote.
    const SecretOption secretOptions[] = {
        {&storeKey, CommandLine::Action::StoreSecret, kKeychainApiKeyEntry, "the API key"},
        {&forgetKey, CommandLine::Action::ForgetSecret, kKeychainApiKeyEntry, "the API key"},
        {&storeProxyCredentials, CommandLine::Action::StoreSecret, kKeychainProxyEntry,
         "the proxy's credentials"},
        {&forgetProxyCredentials, CommandLine::Action::ForgetSecret, kKeychainProxyEntry,
         "the proxy's credentials"},
    };
    const SecretOption* secretOption = nullptr;
    for (const SecretOption& candidate : secretOptions) {
        if (!parser.isSet(*candidate.option)) {
            continue;
        }
        // The message follows the table's order, not the command line's: "--forget-key --store-key
        // f" is reported as --store-key and --forget-key.
        if (secretOption != nullptr) {
            return usageError(
                QStringLiteral("--%1 and --%2: give one of them")
                    .arg(secretOption->option->names().front(), candidate.option->names().front()));
        }
        secretOption = &candidate;
    }
    if (secretOption != nullptr) {
        const QString name = secretOption->option->names().front();
        if (parser.isSet(check) || parser.isSet(printSettings) || !files.isEmpty()) {
            return usageError(QStringLiteral("--%1 takes no list and no other action").arg(name));
        }
        result.action = secretOption->action;
        result.secret.entry = secretOption->entry;
        result.secret.what = secretOption->what;
        // The forget options take no value, so there is no source to read for them. For storing,
        // "-" is passed on as it stands.
        if (result.action == CommandLine::Action::StoreSecret) {
            result.secret.source = RawOptionValue(arguments, name.toStdString());
            if (result.secret.source.empty()) {
                return usageError(QStringLiteral("--%1: FILE is an empty name").arg(name));
            }
        }
        return result;
    }
    if (parser.isSet(printSettings)) {
        if (parser.isSet(check) || !files.isEmpty()) {
            return usageError(QStringLiteral("--print-settings takes no list"));
        }
        result.action = CommandLine::Action::PrintSettings;
        return result;
    }
    if (parser.isSet(check)) {
        // A shell pattern that matches several files ends up here: "--check a.txt b.txt" takes
        // a.txt as the value and leaves b.txt over.
        if (!files.isEmpty()) {
            return usageError(QStringLiteral("--check takes the list as its value; also got %1")
                                  .arg(files.join(QStringLiteral(", "))));
        }
        // Filled in place before the checks below; a usage error replaces the action, so a
        // half-checked command is not run.
        CheckCommand& command = result.check;
        command.listFile = RawOptionValue(arguments, "check");
        command.resultsFolder = RawOptionValue(arguments, "results");
        command.exportFile = RawOptionValue(arguments, "export");
        command.quiet = parser.isSet(quiet);
        command.acceptCost = parser.isSet(acceptCost);
        command.resume = parser.isSet(resume);
        command.failedAgain = parser.isSet(failedAgain);
        if (parser.isSet(waitService)) {
            bool number = false;
            const int seconds = parser.value(waitService).toInt(&number);
            // Both ends are allowed: 0 means no further attempt and 86400 seconds is 24 hours.
            // "1.5" and "10s" fail the conversion and get the same message.
            if (!number || seconds < 0 || seconds > 86400) {
                return usageError(
                    QStringLiteral("--wait-service: S must be a number of seconds from 0 to "
                                   "86400, got \"%1\"")
                        .arg(parser.value(waitService)));
            }
            command.waitService = std::chrono::seconds(seconds);
        }
        if (command.listFile.empty()) {
            return usageError(QStringLiteral("--check: FILE is an empty name"));
        }
        if (command.resume && command.failedAgain) {
            return usageError(QStringLiteral("--resume and --failed-again: give one of them"));
        }
        // Both options need the same, unchanged list again, and what came through standard input
        // is gone once read.
        if ((command.resume || command.failedAgain) && command.listFile == "-") {
            return usageError(QStringLiteral("%1 needs a list file: standard input cannot be "
                                             "read again")
                                  .arg(command.resume ? QStringLiteral("--resume")
                                                      : QStringLiteral("--failed-again")));
        }
        // isSet() separates "--results=" from no --results at all, which is allowed.
        if (parser.isSet(results) && command.resultsFolder.empty()) {
            return usageError(QStringLiteral("--results: DIR is an empty name"));
        }
        // Found here, a wrong ending costs nothing; the export itself is not written until the
        // check has ended.
        if (parser.isSet(exportTo) && !ExportFormatOfPath(command.exportFile)) {
            return usageError(
                QStringLiteral("--export: the file name must end in .csv or .jsonl, got \"%1\"")
                    .arg(parser.value(exportTo)));
        }
        command.keepColumns = parser.isSet(keepColumns);
        // An optional without a value is unequal to Csv, so an unrecognised ending is refused here
        // just as .jsonl is.
        if (command.keepColumns &&
            ExportFormatOfPath(command.exportFile) != std::optional(ExportFormat::Csv)) {
            return usageError(QStringLiteral("--keep-columns needs --export OUT.csv"));
        }
        // Set after the last check, so a Check action has passed every rule above.
        result.action = CommandLine::Action::Check;
        return result;
    }
    // Reached only without --check. An option that belongs to --check must be listed here too, or
    // "tarnwick --quiet list.txt" and its like would open the window and silently ignore it.
    for (const QCommandLineOption* option : {&results, &exportTo, &keepColumns, &resume,
                                             &failedAgain, &quiet, &waitService, &acceptCost}) {
        if (parser.isSet(*option)) {
            return usageError(
                QStringLiteral("--%1 is only taken with --check").arg(option->names().front()));
        }
    }
    // The names are inserted last, so a "%1" inside a file name is not taken for a placeholder.
    if (files.size() > 1) {
        return usageError(QStringLiteral("only one FILE can be loaded, got %1: %2")
                              .arg(files.size())
                              .arg(files.join(QStringLiteral(", "))));
    }
    if (files.size() == 1) {
        // RunTarnwick reads an empty urlFile as no file named, so without this an empty argument
        // would quietly open an empty window.
        if (files.front().isEmpty()) {
            return usageError(QStringLiteral("FILE is an empty name"));
        }
        // With no option set, FILE is the only operand left.
        result.urlFile = OnlyOperand(arguments);
        // Other options such as "--threads 4" were given as well, so the name is converted back
        // from the parser's decoded one.
        if (result.urlFile.empty()) {
            result.urlFile = platform::PathOfQString(files.front());
        }
    }
    // With no FILE, urlFile stays empty and the window opens without loading a list; the overrides
    // gathered above still go along.
    return result;
}

} // namespace tarnwick
