#include "check/run_control.h"

#include "check/lookup_mode.h"
#include "check/result_files.h"
#include "check/run_header.h"
#include "check/run_progress.h"
#include "check/verdicts.h"
#include "core/app_state.h"
#include "core/module_folder.h"
#include "net/http_request.h"
#include "protocol/service_protocol.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

std::string RunSummaryText(int total, int checked, int red, int notAUrl) {
    return "total:" + std::to_string(total) + "  checked:" + std::to_string(checked) +
           "  red:" + std::to_string(red) +
           (notAUrl > 0 ? "  not a URL:" + std::to_string(notAUrl) : std::string());
}

std::chrono::milliseconds RetryDelay(const CheckSettings& settings, int attempt,
                                     const RequestOutcome& outcome, double jitter) {
    if (outcome.retryAfter) {
        return std::min<std::chrono::milliseconds>(*outcome.retryAfter, settings.maxRetryAfter);
    }
    std::chrono::milliseconds delay = settings.firstRetryDelay;
    for (int i = 1; i < attempt && delay < settings.maxRetryDelay; ++i) {
        delay *= 2;
    }
    delay = std::min(delay, settings.maxRetryDelay);
    const auto spread = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(delay.count()) * jitter));
    return std::min(spread, settings.maxRetryDelay);
}

bool IsRunFatal(const RequestOutcome& outcome) {
    return outcome.status == 403 ||
           (outcome.status == 400 &&
            outcome.failure.find("API key not valid") != std::string::npos);
}

bool IsLookupUnusable(const RequestOutcome& outcome) {
    if (outcome.cancelled || outcome.failure.empty()) {
        return false;
    }
    return outcome.status == 0 || outcome.status == 400 || outcome.status == 401 ||
           outcome.status == 403;
}

namespace {

// The counts that the rows show before a run that keeps their verdicts (a re-check, a
// resume): the run goes on from them, so that pane 2 always reads the whole list's
// counts. The rows that read "check failed" are checked again and count once judged.
RunCounters CountsOfRows(const AppState& state) {
    const int rows = state.GetRowCount();
    const int none = state.CountRowsWithStatus("");
    const int failed = state.CountRowsWithStatus(kVerdictCheckFailed);
    const int good = state.CountRowsWithStatus(kVerdictGood);
    RunCounters counters;
    counters.m_nNotAUrl = state.CountRowsWithStatus(kVerdictNotAUrl);
    counters.m_nChecked = rows - none - failed;
    counters.m_nRed = counters.m_nChecked - good - counters.m_nNotAUrl;
    return counters;
}

// Starts a run over `total` rows with the workers the service asked for, writing to
// `resultFolder`, or to today's when it is "". A run over all rows clears every row's
// status first. "" or why it did not start (the run is then ended again).
std::string StartRun(AppState& state, bool recheckOnly, int total, const std::string& resultFolder,
                     CallGate gate) {
    const std::string& base = state.GetSettings().resultBaseFolder;
    std::string moved;
    state.SetResultFolder(!resultFolder.empty()
                              ? resultFolder
                              : PrepareResultFolder(base.empty() ? ModuleFolder() : base, &moved));
    if (!moved.empty()) {
        // Said as the run starts, not only where the results are listed at its end.
        state.ShowMessageLater(moved);
    }
    if (std::string refusal = BeginRunProgress(state, recheckOnly); !refusal.empty()) {
        state.EndRun();
        return refusal;
    }
    if (!recheckOnly) {
        // No row may show a verdict that this run did not give it.
        state.ClearRowStatuses();
    }
    state.WithNextRow([&state, recheckOnly](RowCursor& cursor) {
        cursor.m_nNextRow = 0;
        cursor.m_nRunGeneration = state.GetListGeneration();
        cursor.m_bRecheckOnly = recheckOnly;
    });
    // A run that keeps verdicts counts every row of the list, those it does not send too.
    const RunCounters start = recheckOnly ? CountsOfRows(state) : RunCounters{};
    const int shownTotal = recheckOnly ? state.GetRowCount() : total;
    state.WithCounters([&state, &start, shownTotal](RunCounters& counters) {
        counters = start;
        state.SetTotal(shownTotal);
    });
    // The gate the run was given, or the one the bill before the run put into the set-up
    // (the month's count and the cap), asked before billed calls are made.
    if (!gate) {
        if (auto setupGate = state.GetLookupSetup().m_fnHashSearchGate) {
            gate = [setupGate = std::move(setupGate)](std::size_t calls) {
                return setupGate(static_cast<std::int64_t>(calls));
            };
        }
    }
    // One mode for the whole run, shared by its workers.
    std::shared_ptr<LookupMode> mode = MakeLookupMode(
        state, state.GetLookupSetup(), state.GetSettings().safeBrowsingHost, std::move(gate));
    const int workers = mode->WorkerCount(
        std::clamp(state.GetLookupSetup().m_nCheckThreads, kMinCheckThreads, kMaxCheckThreads));
    state.WithWorkers([workers](WorkerCount& count) {
        count.m_nThreadCount = 0;
        count.m_nWorkersToStart = workers;
    });
    state.Tally().Reset();
    state.Gate().Reset();
    state.SetStatusText(Pane::Summary, recheckOnly ? RunSummaryText(shownTotal, start.m_nChecked,
                                                                    start.m_nRed, start.m_nNotAUrl)
                                                   : "total:" + std::to_string(total));
    state.SetStatusText(Pane::Detail, "");
    // Made before the workers start, which hands it to them: the first to start writes
    // it, and the last one to end writes it again (the first cannot end before it has
    // written it, so the end's header always replaces the start's).
    RunHeaderFacts facts;
    facts.listPath = state.GetListSource().path;
    facts.api = ApiName(state.GetLookupSetup().m_eLookupApi);
    facts.started = std::time(nullptr);
    facts.rows = state.GetRowCount();
    auto header = std::make_shared<RunHeaderFile>(state.ResultFolder(), facts);
    // The last worker to run out of batches judges what the mode held back.
    auto takers = std::make_shared<std::atomic<int>>(workers);
    for (int i = 0; i < workers; ++i) {
        state.StartThread(
            [&state, mode, takers, header] { CheckThread(state, *mode, *takers, header); });
    }
    return {};
}

} // namespace

std::string OnStart(AppState& state, CallGate gate) {
    if (state.IsRunActive()) {
        return {};
    }
    if (state.GetRowCount() == 0) {
        return "Please load a URL list first.";
    }
    if (!state.BeginRun()) {
        return {};
    }
    return StartRun(state, false, state.GetRowCount(), {}, std::move(gate));
}

std::string OnCheckFailedAgain(AppState& state, CallGate gate) {
    if (state.IsRunActive()) {
        return {};
    }
    const int failed =
        state.CountRowsWithStatus(kVerdictCheckFailed) + state.CountRowsWithStatus("");
    if (failed == 0) {
        return "No row shows \"check failed\".";
    }
    if (!state.BeginRun()) {
        return {};
    }
    return StartRun(state, true, failed, {}, std::move(gate));
}

std::string OnResume(AppState& state, const std::string& resultFolder, CallGate gate) {
    if (state.IsRunActive()) {
        return {};
    }
    const int left = state.CountRowsWithStatus(kVerdictCheckFailed) + state.CountRowsWithStatus("");
    if (left == 0) {
        return "Every row of the unfinished run was already checked.";
    }
    if (!state.BeginRun()) {
        return {};
    }
    return StartRun(state, true, left, resultFolder, std::move(gate));
}

void OnStop(AppState& state) {
    state.RequestStop();
}

std::string RunEndText(int rowsNotChecked, bool stopped, const std::string& reason) {
    std::string end;
    if (rowsNotChecked == 0 && !stopped) {
        end = "Finished";
    } else if (rowsNotChecked == 0) {
        end = "Stopped";
    } else {
        end = "Stopped: " + std::to_string(rowsNotChecked) +
              (rowsNotChecked == 1 ? " row not checked" : " rows not checked");
    }
    if (!reason.empty()) {
        end += (rowsNotChecked == 0 ? ": " : " (") + reason + (rowsNotChecked == 0 ? "" : ")");
    }
    return end;
}

} // namespace tarnwick
