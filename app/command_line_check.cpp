#include "app/command_line_check.h"

#include "app/command_line_outputs.h"
#include "app/run_settings.h"
#include "app/system_keychain.h"
#include "app/window/progress_meter.h"
#include "check/export_target.h"
#include "check/result_export.h"
#include "check/run_control.h"
#include "check/run_progress.h"
#include "check/saved_runs.h"
#include "check/verdicts.h"
#include "check/web_risk_cost.h"
#include "core/app_state.h"
#include "net/http_request.h"
#include "platform/native_text.h"
#include "platform/process.h"
#include "platform/stop_signal.h"
#include "service/own_key_setup.h"
#include "service/preparation.h"
#include "urllist/url_file_loader.h"

#include <QCoreApplication>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <tarnwick/build_settings.h>
#include <thread>

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

// SIGINT and SIGTERM (Ctrl+C and closing the console on Windows), taken without any
// work in a signal handler.
using StopSignals = platform::StopSignal;

void SayError(const std::string& text) {
    std::fprintf(stderr, "tarnwick: %s\n", text.c_str());
    std::fflush(stderr);
}

// Reads the list into the rows; "" or why it cannot be checked. A stop signal during
// the read ends it, with the signal's number in `stopSignal` and "" returned.
std::string LoadList(AppState& state, const std::string& listFile, StopSignals& stopSignals,
                     int& stopSignal) {
    const bool standardInput = listFile == "-";
    const std::string path = standardInput ? platform::StandardInputPath() : listFile;
    const std::string shownName = standardInput ? "standard input" : "\"" + listFile + "\"";
    // Looked at before the read, so that a change during it shows as a changed file later.
    state.SetListSource(standardInput ? ListSource{} : ListSourceOf(path));
    const UrlFileText file =
        ReadUrlFileText(path, state.GetSettings().listRead, stopSignals.Handle());
    if (file.stopped) {
        stopSignal = stopSignals.Wait(std::chrono::milliseconds(0));
        return stopSignal != 0
                   ? ""
                   : "cannot read the URL list " + shownName + ": its read was cut short";
    }
    if (!file.refusal.empty()) {
        return "cannot read the URL list " + shownName + ": " + file.refusal;
    }
    UrlListCount count;
    // Repeated URLs follow their first row, as in the window: one lookup and one result
    // line per distinct URL.
    RepeatedRowFinder finder;
    std::vector<std::pair<int, int>> repeats;
    try {
        std::vector<std::string> header;
        std::vector<std::string_view> fields;
        count = ForEachUrlWithOrigin(
            file.text, LayoutOfUrlList(listFile, file.text),
            [&state, &finder, &fields](std::string_view url, int row, const UrlOrigin& origin) {
                finder.Add(url, row);
                AddListRow(state, url, row, origin, fields);
            },
            &header);
        repeats = finder.TakeRepeats(state);
        state.Rows().SetSourceColumns(std::move(header));
    } catch (const std::bad_alloc&) {
        return "cannot read the URL list " + shownName +
               ": there is not enough memory to hold its rows";
    }
    if (count.urls == 0) {
        return "the URL list " + shownName + " holds no URL";
    }
    state.Rows().SetRepeatedRows(repeats);
    count.distinct = count.urls - static_cast<int>(repeats.size());
    // The note the window's state pane shows, so that no skipped line or repeated URL
    // goes unsaid.
    if (count.longLines > 0 || count.noDotLines > 0 || count.distinct != count.urls) {
        SayError(LoadedText(count));
    }
    state.SetTotal(count.urls);
    return {};
}

// The preparation on a thread of its own, so that a stop signal is heard while it waits
// for the maker's service.
struct PreparationResult {
    std::mutex mutex;
    bool done = false;
    bool ready = false;
    std::string failure;
};

// The saved run that --resume continues, or whose failed rows --failed-again checks
// again (`option` names which), over `listFile`, with its verdicts put on the loaded
// rows and where it is saved in `savedAt`; "" or why it cannot be taken up.
std::string LoadUnfinishedRun(AppState& state, const std::string& listFile, UnfinishedRun& run,
                              std::string& savedAt, const std::string& option) {
    if (!FindUnfinishedRun(state.GetListSource().path, run, savedAt)) {
        return option == "--resume"
                   ? "--resume: there is no unfinished run over \"" + listFile + "\" to resume"
                   : option + ": there is no saved run over \"" + listFile +
                         "\" whose failed rows to check again (a run that ends with none "
                         "failed keeps none)";
    }
    const std::string prefix = option + ": the unfinished run over \"" + run.list.path + "\" ";
    if (const std::string problem = ResumeProblem(run); !problem.empty()) {
        return prefix + "cannot be resumed: " + problem;
    }
    if (!ApplySavedVerdicts(state, run)) {
        return prefix + "cannot be resumed: the list no longer holds the same rows";
    }
    return {};
}

// Starts the check over the loaded rows: the one place where a run begins, a new one or
// the unfinished `resumed` one. "" or why it did not start.
std::string BeginCheck(AppState& state, const std::optional<UnfinishedRun>& resumed) {
    if (!resumed) {
        return OnStart(state);
    }
    if (state.CountRowsWithStatus("") + state.CountRowsWithStatus(kVerdictCheckFailed) == 0) {
        // Saved after its last batch, or kept until its export was in place: nothing is
        // left to look up, and nothing runs. The saved run goes once the export is written.
        state.SetResultFolder(resumed->resultFolder);
        state.SetStatusText(Pane::State, "Finished");
        return {};
    }
    return ResumeRun(state, *resumed);
}

CheckCounts CountRows(const AppState& state) {
    CheckCounts counts;
    counts.total = state.GetRowCount();
    const int notChecked =
        state.CountRowsWithStatus("") + state.CountRowsWithStatus(kVerdictChecking);
    const int good = state.CountRowsWithStatus(kVerdictGood);
    counts.failed = state.CountRowsWithStatus(kVerdictCheckFailed);
    counts.notAUrl = state.CountRowsWithStatus(kVerdictNotAUrl);
    counts.checked = counts.total - notChecked;
    counts.red = counts.checked - good - counts.failed - counts.notAUrl;
    return counts;
}

// Progress on standard error: a line every 2 s, or one line rewritten in place on a
// terminal.
class ProgressReport {
public:
    explicit ProgressReport(bool quiet)
        : m_quiet(quiet), m_terminal(platform::StandardErrorIsTerminal()),
          m_interval(m_terminal ? std::chrono::milliseconds(500) : std::chrono::seconds(2)),
          m_next(Clock::now() + m_interval) {}

    void Tick(AppState& state) {
        const Clock::time_point now = Clock::now();
        const auto [checked, red] = state.WithCounters([](RunCounters& counters) {
            return std::pair{counters.m_nChecked, counters.m_nRed};
        });
        m_meter.AddSample(now, checked);
        if (m_quiet || now < m_next) {
            return;
        }
        m_next = now + m_interval;
        const int workers =
            state.WithWorkers([](WorkerCount& count) { return count.m_nThreadCount; });
        const std::string line = CheckProgressLine(checked, state.GetTotal(), m_meter.Rate(), red,
                                                   state.Tally().FailedRows(), workers);
        if (m_terminal) {
            std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
            m_lineOpen = true;
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        std::fflush(stderr);
    }

    // Ends the rewritten line before anything else is printed.
    void Close() {
        if (m_lineOpen) {
            std::fputs("\n", stderr);
            m_lineOpen = false;
        }
    }

    void Say(const std::string& text) {
        if (!m_quiet) {
            Close();
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
        }
    }

private:
    bool m_quiet;
    bool m_terminal;
    std::chrono::milliseconds m_interval;
    Clock::time_point m_next;
    ProgressMeter m_meter;
    bool m_lineOpen = false;
};

// "10 s", or "250 ms" for the short waits of tests.
std::string WaitText(std::chrono::milliseconds wait) {
    return wait.count() % 1000 == 0 ? std::to_string(wait.count() / 1000) + " s"
                                    : std::to_string(wait.count()) + " ms";
}

const char* SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal";
}

} // namespace

int CheckExitStatus(const CheckCounts& counts, bool exportFailed) {
    if (counts.red > 0) {
        return kExitThreatFound;
    }
    if (exportFailed) {
        return kExitCannotCheck;
    }
    return counts.failed > 0 || counts.checked < counts.total ? kExitNotAllChecked : kExitAllGood;
}

std::string CheckCountsText(const CheckCounts& counts) {
    return "total:" + std::to_string(counts.total) + "  checked:" + std::to_string(counts.checked) +
           "  red:" + std::to_string(counts.red) + "  failed:" + std::to_string(counts.failed) +
           (counts.notAUrl > 0 ? "  not a URL:" + std::to_string(counts.notAUrl) : std::string());
}

std::string CheckProgressLine(int checked, int total, double rate, int red, int failed,
                              int workers) {
    return ProgressText({checked, total}, rate) + " \u00b7 red " + std::to_string(red) +
           " \u00b7 failed " + std::to_string(failed) + " \u00b7 " + std::to_string(workers) +
           (workers == 1 ? " worker" : " workers");
}

int RunCommandLineCheck(const CheckCommand& command, const SettingOverrides& overrides,
                        Settings settings, const char* programPath) {
    // Before any thread exists, so that every thread inherits the blocked signals.
    StopSignals stopSignals;
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(programPath), nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(built_in::kVersion));
    {
        // The keychain answers through this thread's event loop, which runs a while here.
        SystemKeychain keychain;
        std::string error;
        if (!ResolveRunSecrets(settings, overrides, &keychain, error)) {
            SayError(error);
            return kExitCannotCheck;
        }
    }

    if (!command.resultsFolder.empty()) {
        const std::string problem = ResultsFolderProblem(command.resultsFolder);
        if (!problem.empty()) {
            SayError("cannot use the results folder \"" + command.resultsFolder + "\": " + problem);
            return kExitCannotCheck;
        }
        settings.resultBaseFolder =
            platform::PathOfFs(std::filesystem::absolute(platform::FsPath(command.resultsFolder)));
        if (!settings.resultBaseFolder.ends_with('/')) {
            settings.resultBaseFolder += '/';
        }
    }
    if (!command.exportFile.empty()) {
        const std::string problem = ExportPathProblem(command.exportFile);
        if (!problem.empty()) {
            SayError("cannot write the export \"" + command.exportFile + "\": " + problem);
            return kExitCannotCheck;
        }
        // What an export of ours killed before its rename left beside the file.
        RemoveStaleExportTemporaries(command.exportFile);
    }
    // The saved run stays until the export is in place; RemoveSavedRunIfDone decides.
    settings.keepFinishedRun = true;
    AppState state(settings);
    int readStop = 0;
    if (const std::string problem = LoadList(state, command.listFile, stopSignals, readStop);
        !problem.empty()) {
        SayError(problem);
        return kExitCannotCheck;
    }
    if (readStop != 0) {
        if (!command.quiet) {
            std::fprintf(stderr, "stopped by %s while the URL list was read\n",
                         SignalName(readStop));
        }
        return 128 + readStop;
    }
    // Known once the list is read, and before any lookup.
    const ExportRequest exportRequest{
        command.exportFile, ExportFormatOfPath(command.exportFile).value_or(ExportFormat::Csv),
        std::nullopt, command.keepColumns};
    if (const std::string problem = KeepColumnsProblem(state.Rows(), exportRequest);
        !command.exportFile.empty() && !problem.empty()) {
        SayError("--keep-columns: " + problem);
        return kExitCannotCheck;
    }
    std::optional<UnfinishedRun> resumed;
    std::string resumedAt; // where the resumed run is saved
    if ((command.resume || command.failedAgain) && state.GetListSource().path.empty()) {
        SayError(std::string(command.resume ? "--resume" : "--failed-again") +
                 ": a list read from standard input has no saved run");
        return kExitCannotCheck;
    }
    if (command.resume || command.failedAgain) {
        resumed.emplace();
        if (const std::string problem =
                LoadUnfinishedRun(state, command.listFile, *resumed, resumedAt,
                                  command.resume ? "--resume" : "--failed-again");
            !problem.empty()) {
            SayError(problem);
            return kExitCannotCheck;
        }
    }
    if (!InitNetworkLayer()) {
        SayError("the network layer could not start");
        return kExitCannotCheck;
    }
    OpenDefaultInternetHandle(InternetOptionsFor(settings));

    ProgressReport report(command.quiet);
    report.Say("preparing...");
    auto preparation = std::make_shared<PreparationResult>();
    // Only a service that could not be used is worth asking again; a missing key is not.
    const bool retry = PreparationFailureIsService(settings);
    state.StartThread([&state, preparation, retry, quiet = command.quiet,
                       bound = std::chrono::milliseconds(command.waitService)] {
        const Settings& settings = state.GetSettings();
        std::string failure;
        bool ready = PrepareLookupSetup(state, &failure);
        std::chrono::milliseconds waited{0};
        for (int failures = 1; !ready && retry && !settings.preparationRetryDelays.empty();
             ++failures) {
            const std::chrono::milliseconds delay =
                PreparationRetryDelay(settings.preparationRetryDelays, failures);
            if (waited + delay > bound) {
                break;
            }
            if (!quiet) {
                SayError(PreparationFailureText(settings, failure) + "; trying again in " +
                         WaitText(delay));
            }
            // A stop signal ends the process from the main thread, also during this wait.
            std::this_thread::sleep_for(delay);
            waited += delay;
            failure.clear();
            ready = PrepareLookupSetup(state, &failure);
        }
        std::lock_guard lock(preparation->mutex);
        preparation->ready = ready;
        preparation->failure = failure;
        preparation->done = true;
    });
    for (;;) {
        if (const int signal = stopSignals.Wait(std::chrono::milliseconds(100)); signal != 0) {
            // Nothing is judged or written yet; the call to the service is not waited for.
            report.Say(std::string("stopped by ") + SignalName(signal) +
                       " before the check started: " + std::to_string(state.GetRowCount()) +
                       " rows not checked");
            std::fflush(nullptr);
            ::_exit(128 + signal);
        }
        std::lock_guard lock(preparation->mutex);
        if (preparation->done) {
            break;
        }
    }
    {
        std::lock_guard lock(preparation->mutex);
        if (!preparation->ready) {
            SayError(PreparationFailureText(settings, preparation->failure));
            return PreparationFailureIsService(settings) ? kExitServiceUnusable : kExitCannotCheck;
        }
    }

    // The rows this run sends; the counts it shows are of the whole list.
    const int toCheck =
        resumed ? state.CountRowsWithStatus("") + state.CountRowsWithStatus(kVerdictCheckFailed)
                : state.GetRowCount();
    // A paid API says what the run costs at most before its first call, and a run over the
    // cap starts only with --accept-cost.
    LookupSetup setup = state.GetLookupSetup();
    const RunBill bill =
        BillBeforeRun(setup.m_eLookupApi, toCheck, setup.m_nCallsThisMonth, setup.m_nMaxCalls);
    if (!bill.overCap.empty() && !command.acceptCost) {
        SayError("not checked: " + bill.overCap + " (" + bill.text +
                 "); --accept-cost runs it anyway");
        return kExitCannotCheck;
    }
    // The local Web Risk mode asks this before it confirms its hits; a refusal there ends
    // the check as one here does.
    const auto gateRefused = std::make_shared<std::atomic<bool>>(false);
    SetHashSearchGate(setup, command.acceptCost, [gateRefused](const std::string& text, bool ok) {
        gateRefused->store(gateRefused->load() || !ok);
        SayError(ok ? text : text + "; --accept-cost makes them");
    });
    state.SetLookupSetup(std::move(setup));
    if (const std::string refusal = BeginCheck(state, resumed); !refusal.empty()) {
        SayError(refusal);
        return kExitCannotCheck;
    }
    // Said as it happens: the results folder moved to the data folder, say.
    std::string message;
    while (state.TakeMessage(message)) {
        report.Close();
        SayError(message);
    }
    report.Say(
        (resumed ? (command.resume ? "resuming: checking " : "checking again: ") : "checking ") +
        std::to_string(toCheck) + (toCheck == 1 ? " URL" : " URLs") +
        (bill.text.empty() ? "" : " (" + bill.text + ")") + "...");
    int stopSignal = 0;
    while (state.IsRunActive()) {
        const int signal = stopSignals.Wait(std::chrono::milliseconds(100));
        if (signal != 0 && stopSignal == 0) {
            stopSignal = signal;
            report.Say(std::string("stopping (") + SignalName(signal) + ")...");
            OnStop(state);
        }
        while (state.TakeMessage(message)) {
            report.Close();
            SayError(message);
        }
        report.Tick(state);
    }
    state.WaitForThreads(std::chrono::seconds(60));
    report.Close();

    while (state.TakeMessage(message)) {
        SayError(message);
    }
    bool exportFailed = false;
    std::string exported;
    if (!command.exportFile.empty()) {
        const ExportOutcome outcome = ExportRows(state.Rows(), exportRequest);
        if (outcome.written) {
            exported = "exported " + std::to_string(outcome.rows) +
                       (outcome.rows == 1 ? " row" : " rows") + " to " + command.exportFile;
        } else {
            SayError("export failed: " + outcome.error);
            exportFailed = true;
        }
    }

    const CheckCounts counts = CountRows(state);
    if (stopSignal == 0 && !exportFailed && counts.failed == 0 && counts.checked == counts.total) {
        // Only now, with the export in place: a kill during the export leaves the saved
        // run, which --resume finishes by writing the export without a lookup.
        state.DiscardRunProgress();
        if (resumed) {
            DiscardUnfinishedRunAt(resumedAt);
        }
    }
    std::string summary = state.StatusText(Pane::State) + "\n";
    if (const std::string detail = state.Tally().DetailText(); !detail.empty()) {
        summary += detail + "\n";
    }
    if (!exported.empty()) {
        summary += exported + "\n";
    }
    summary += CheckCountsText(counts) + "\n";
    summary += "results: " + state.ResultFolder() + "\n";
    std::fputs(summary.c_str(), stdout);
    std::fflush(stdout);

    if (stopSignal != 0) {
        return 128 + stopSignal;
    }
    if (gateRefused->load()) {
        return kExitCannotCheck; // said as the gate refused
    }
    const int status = CheckExitStatus(counts, exportFailed);
    if (const std::optional<std::string> unusable = UnusableLookupText(settings, state.Tally());
        unusable && status == kExitNotAllChecked) {
        SayError(*unusable);
        return kExitServiceUnusable;
    }
    return status;
}

} // namespace tarnwick
