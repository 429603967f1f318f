#include "check/run_control.h"

#include "app/window/brindlemark_dlg.h"
#include "app/window/module_folder.h"
#include "check/lookup_request.h"
#include "check/result_files.h"
#include "check/verdicts.h"
#include "net/http_request.h"
#include "res/resource_ids.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

std::string ThreadsText(int count) {
    return std::to_string(count) + " thread(s)";
}

std::string SummaryText(int total, int checked, int red) {
    return "total:" + std::to_string(total) + "  checked:" + std::to_string(checked) +
           "  red:" + std::to_string(red);
}

// Takes the next rows, at most kBatchSize, under m_csNextRow; none once the list
// is no longer the one the run started on.
RowStore::Batch TakeBatch(CBrindlemarkDlg& dlg) {
    RowStore::BatchLimits limits;
    limits.maxRows = kBatchSize;
    if (dlg.m_eLookupApi == SafeBrowsingApi::V5) {
        limits.maxRows = kV5MaxUrls;
        limits.maxCost = kV5MaxQueryBytes;
        limits.cost = &V5QueryCost;
    }
    std::lock_guard lock(dlg.m_csNextRow);
    if (dlg.m_bRecheckOnly) {
        limits.onlyStatus = kVerdictCheckFailed;
    }
    for (;;) {
        RowStore::Batch batch =
            dlg.TakeRows(dlg.m_nRunGeneration, dlg.m_nNextRow, limits, kVerdictChecking);
        // A re-check looks at the rows a stretch at a time; go on past stretches
        // without a failed row.
        if (!batch.rows.empty() || limits.onlyStatus.empty() ||
            dlg.m_nNextRow >= dlg.GetRowCount() ||
            dlg.m_nRunGeneration != dlg.GetListGeneration()) {
            return batch;
        }
    }
}

// Ends the run from inside, as Stop would, and keeps the first reason for the end text.
void StopRun(CBrindlemarkDlg& dlg, const std::string& reason) {
    dlg.m_runTally.SetStopReason(reason);
    dlg.m_bRunning = false;
    dlg.m_retryGate.Wake();
}

// The short form of a failure for the waiting text: the status alone, or the words.
std::string WaitReason(const RequestOutcome& outcome) {
    return outcome.status != 0 ? "HTTP " + std::to_string(outcome.status) : outcome.failure;
}

struct LookupResult {
    std::optional<LookupMatches> matches; // set for a complete, valid answer
    RequestOutcome outcome;               // of the last attempt
    std::string failure;                  // why there are no matches
};

// Sends the call until it gets a valid answer, a failure that sending again cannot
// mend, or the run stops; at most the settings' number of attempts.
LookupResult LookUpBatch(CBrindlemarkDlg& dlg, const LookupCall& call, std::mt19937& random) {
    const CheckSettings& settings = dlg.GetSettings().check;
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    LookupResult result;
    bool waited = false;
    const auto showWait = [&dlg, &waited](long seconds, const std::string& reason) {
        waited = true;
        dlg.SetStatusText(0, "waiting " + std::to_string(seconds) + " s (" + reason + ")...");
    };
    for (int attempt = 1; attempt <= std::max(1, settings.maxAttempts); ++attempt) {
        if (!dlg.m_retryGate.Wait(dlg.m_bRunning, showWait)) {
            // The last real failure says more than the stop that ended the wait for a retry.
            if (result.failure.empty()) {
                result.failure = "stopped";
            }
            result.outcome.cancelled = true;
            return result;
        }
        if (waited) {
            dlg.SetStatusText(0, "Running...");
            waited = false;
        }
        result.outcome = RequestOutcome{};
        const std::string answer = SendLookup(dlg, call, result.outcome);
        if (result.outcome.failure.empty()) {
            if (!result.outcome.zeroBytesDropped) {
                result.matches = dlg.m_eLookupApi == SafeBrowsingApi::V5
                                     ? LookupMatches::ParseV5(answer)
                                     : LookupMatches::Parse(answer);
            }
            result.failure = result.matches ? "" : kInvalidAnswer;
            return result;
        }
        result.failure = result.outcome.failure;
        if (!result.outcome.retryable || attempt == settings.maxAttempts ||
            !dlg.m_bRunning.load()) {
            return result;
        }
        const auto delay = RetryDelay(settings, attempt, result.outcome, jitter(random));
        dlg.m_retryGate.HoldUntil(RetryGate::Clock::now() + delay, WaitReason(result.outcome));
    }
    return result;
}

} // namespace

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

namespace {

// Starts a run over `total` rows with the workers the service asked for.
void StartRun(CBrindlemarkDlg& dlg, bool recheckOnly, int total) {
    const std::string& base = dlg.GetSettings().resultBaseFolder;
    dlg.m_strResultFolder = PrepareResultFolder(base.empty() ? ModuleFolder() : base);
    {
        std::lock_guard lock(dlg.m_csNextRow);
        dlg.m_nNextRow = 0;
        dlg.m_nRunGeneration = dlg.GetListGeneration();
        dlg.m_bRecheckOnly = recheckOnly;
    }
    {
        std::lock_guard lock(dlg.m_csCounters);
        dlg.m_nChecked = 0;
        dlg.m_nRed = 0;
        dlg.m_nFailedBatchesInARow = 0;
        dlg.m_nTotal = total;
    }
    const int workers = std::clamp(dlg.m_nCheckThreads, 1, kMaxWorkers);
    // No worker is at work, as m_bRunActive said, and none starts before these are set.
    dlg.m_nThreadCount = 0;
    dlg.m_nWorkersToStart = workers;
    dlg.m_runTally.Reset();
    dlg.m_retryGate.Reset();
    dlg.SetStatusText(2, "total:" + std::to_string(total));
    dlg.SetStatusText(3, "");
    dlg.m_bRunning = true;
    dlg.m_bRunActive = true;
    for (int i = 0; i < workers; ++i) {
        dlg.StartThread([&dlg] { CheckThread(dlg); });
    }
}

} // namespace

void OnStart(CBrindlemarkDlg& dlg) {
    if (dlg.m_bRunActive.load()) {
        return;
    }
    if (dlg.GetRowCount() == 0) {
        dlg.ShowMessage("Please load a URL list first.");
        return;
    }
    // No row may show a verdict that this run did not give it.
    dlg.ClearRowStatuses();
    StartRun(dlg, false, dlg.GetRowCount());
}

void OnCheckFailedAgain(CBrindlemarkDlg& dlg) {
    if (dlg.m_bRunActive.load()) {
        return;
    }
    const int failed = dlg.CountRowsWithStatus(kVerdictCheckFailed);
    if (failed == 0) {
        dlg.ShowMessage("No row shows \"check failed\".");
        return;
    }
    StartRun(dlg, true, failed);
}

void OnStop(CBrindlemarkDlg& dlg) {
    dlg.RequestStop();
}

int CheckThread(CBrindlemarkDlg& dlg) {
    int threads = 0;
    bool runEnded = false;
    {
        std::lock_guard lock(dlg.m_csThreads);
        if (dlg.m_nThreadCount == 0 && dlg.m_bRunning.load()) {
            dlg.SetStatusText(0, "Running...");
            dlg.EnableButton(res::kButtonStart, false);
            dlg.EnableButton(res::kButtonStop, true);
        }
        --dlg.m_nWorkersToStart;
        threads = ++dlg.m_nThreadCount;
        // Under the lock, so that the pane never shows an older count after a newer one.
        dlg.SetStatusText(1, ThreadsText(threads));
    }

    std::mt19937 random{std::random_device{}()};
    const int maxFailedInARow = dlg.GetSettings().check.maxFailedBatchesInARow;
    while (dlg.m_bRunning.load()) {
        const RowStore::Batch batch = TakeBatch(dlg);
        if (batch.rows.empty()) {
            break;
        }
        const LookupResult result = LookUpBatch(dlg, PrepareLookup(dlg, batch.urls), random);
        bool serviceDown = false;
        {
            std::lock_guard lock(dlg.m_csCounters);
            const std::optional<int> red =
                ApplyVerdicts(dlg, batch, result.matches, result.failure);
            if (!red) {
                continue; // the list was replaced: this batch's rows are gone
            }
            const int rows = static_cast<int>(batch.rows.size());
            dlg.m_nChecked += rows;
            dlg.m_nRed += *red;
            if (result.matches) {
                dlg.m_nFailedBatchesInARow = 0;
            } else {
                dlg.m_runTally.AddFailedRows(rows, result.failure);
                serviceDown = !result.outcome.cancelled &&
                              ++dlg.m_nFailedBatchesInARow >= std::max(1, maxFailedInARow);
            }
            dlg.SetStatusText(2, SummaryText(dlg.m_nTotal.load(), dlg.m_nChecked, dlg.m_nRed));
            dlg.SetStatusText(3, dlg.m_runTally.DetailText());
        }
        if (!result.matches && (IsRunFatal(result.outcome) || serviceDown)) {
            StopRun(dlg, result.failure);
        }
    }

    {
        std::lock_guard lock(dlg.m_csThreads);
        threads = --dlg.m_nThreadCount;
        runEnded = threads == 0 && dlg.m_nWorkersToStart == 0;
        if (runEnded) {
            bool everyRowTaken = false;
            {
                std::lock_guard rowLock(dlg.m_csNextRow);
                everyRowTaken = dlg.m_nRunGeneration == dlg.GetListGeneration() &&
                                dlg.m_nNextRow >= dlg.GetRowCount();
            }
            std::string end = everyRowTaken && dlg.m_bRunning.load() ? "Finished" : "Stopped";
            const std::string reason = dlg.m_runTally.StopReason();
            if (!reason.empty()) {
                end += ": " + reason;
            }
            dlg.SetStatusText(0, end);
            dlg.EnableButton(res::kButtonStart, true);
            dlg.EnableButton(res::kButtonStop, false);
        }
        dlg.SetStatusText(1, ThreadsText(threads));
    }
    if (runEnded) {
        dlg.m_bRunActive = false;
    }
    return 0;
}

} // namespace tarnwick
