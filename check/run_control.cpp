#include "check/run_control.h"

#include "check/lookup_request.h"
#include "check/result_files.h"
#include "check/verdicts.h"
#include "core/app_state.h"
#include "core/module_folder.h"
#include "net/http_request.h"
#include "protocol/service_protocol.h"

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

// Takes the next rows, at most kBatchSize, under the next-row lock; none once the list
// is no longer the one the run started on.
RowStore::Batch TakeBatch(AppState& state, SafeBrowsingApi api) {
    RowStore::BatchLimits limits;
    limits.maxRows = kBatchSize;
    if (api == SafeBrowsingApi::V5) {
        limits.maxRows = kV5MaxUrls;
        limits.maxCost = kV5MaxQueryBytes;
        limits.cost = &V5QueryCost;
    }
    return state.WithNextRow([&state, &limits](RowCursor& cursor) {
        if (cursor.m_bRecheckOnly) {
            limits.onlyStatus = kVerdictCheckFailed;
        }
        for (;;) {
            RowStore::Batch batch = state.TakeRows(cursor.m_nRunGeneration, cursor.m_nNextRow,
                                                   limits, kVerdictChecking);
            // A re-check looks at the rows a stretch at a time; go on past stretches
            // without a failed row.
            if (!batch.rows.empty() || limits.onlyStatus.empty() ||
                cursor.m_nNextRow >= state.GetRowCount() ||
                cursor.m_nRunGeneration != state.GetListGeneration()) {
                return batch;
            }
        }
    });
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
LookupResult LookUpBatch(AppState& state, SafeBrowsingApi api, const LookupCall& call,
                         std::mt19937& random) {
    const CheckSettings& settings = state.GetSettings().check;
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    LookupResult result;
    bool waited = false;
    const auto showWait = [&state, &waited](long seconds, const std::string& reason) {
        waited = true;
        state.SetStatusText(Pane::State,
                            "waiting " + std::to_string(seconds) + " s (" + reason + ")...");
    };
    const auto keepGoing = [&state] { return state.KeepRunning(); };
    for (int attempt = 1; attempt <= std::max(1, settings.maxAttempts); ++attempt) {
        if (!state.Gate().Wait(keepGoing, showWait)) {
            // The last real failure says more than the stop that ended the wait for a retry.
            if (result.failure.empty()) {
                result.failure = "stopped";
            }
            result.outcome.cancelled = true;
            return result;
        }
        if (waited) {
            state.SetStatusText(Pane::State, "Running...");
            waited = false;
        }
        result.outcome = RequestOutcome{};
        const std::string answer = SendLookup(state, call, result.outcome);
        if (result.outcome.failure.empty()) {
            if (!result.outcome.zeroBytesDropped) {
                result.matches = api == SafeBrowsingApi::V5 ? LookupMatches::ParseV5(answer)
                                                            : LookupMatches::Parse(answer);
            }
            result.failure = result.matches ? "" : kInvalidAnswer;
            return result;
        }
        result.failure = result.outcome.failure;
        if (!result.outcome.retryable || attempt == settings.maxAttempts || !state.KeepRunning()) {
            return result;
        }
        const auto delay = RetryDelay(settings, attempt, result.outcome, jitter(random));
        state.Gate().HoldUntil(RetryGate::Clock::now() + delay, WaitReason(result.outcome));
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
void StartRun(AppState& state, bool recheckOnly, int total) {
    const std::string& base = state.GetSettings().resultBaseFolder;
    state.SetResultFolder(PrepareResultFolder(base.empty() ? ModuleFolder() : base));
    state.WithNextRow([&state, recheckOnly](RowCursor& cursor) {
        cursor.m_nNextRow = 0;
        cursor.m_nRunGeneration = state.GetListGeneration();
        cursor.m_bRecheckOnly = recheckOnly;
    });
    state.WithCounters([&state, total](RunCounters& counters) {
        counters = RunCounters{};
        state.SetTotal(total);
    });
    const int workers =
        std::clamp(state.GetLookupSetup().m_nCheckThreads, kMinCheckThreads, kMaxCheckThreads);
    state.WithWorkers([workers](WorkerCount& count) {
        count.m_nThreadCount = 0;
        count.m_nWorkersToStart = workers;
    });
    state.Tally().Reset();
    state.Gate().Reset();
    state.SetStatusText(Pane::Summary, "total:" + std::to_string(total));
    state.SetStatusText(Pane::Detail, "");
    for (int i = 0; i < workers; ++i) {
        state.StartThread([&state] { CheckThread(state); });
    }
}

} // namespace

std::string OnStart(AppState& state) {
    if (state.IsRunActive()) {
        return {};
    }
    if (state.GetRowCount() == 0) {
        return "Please load a URL list first.";
    }
    if (!state.BeginRun()) {
        return {};
    }
    // No row may show a verdict that this run did not give it.
    state.ClearRowStatuses();
    StartRun(state, false, state.GetRowCount());
    return {};
}

std::string OnCheckFailedAgain(AppState& state) {
    if (state.IsRunActive()) {
        return {};
    }
    const int failed = state.CountRowsWithStatus(kVerdictCheckFailed);
    if (failed == 0) {
        return "No row shows \"check failed\".";
    }
    if (!state.BeginRun()) {
        return {};
    }
    StartRun(state, true, failed);
    return {};
}

void OnStop(AppState& state) {
    state.RequestStop();
}

int CheckThread(AppState& state) {
    state.WithWorkers([&state](WorkerCount& count) {
        if (count.m_nThreadCount == 0 && state.KeepRunning()) {
            state.SetStatusText(Pane::State, "Running...");
            state.EnableButton(Button::Start, false);
            state.EnableButton(Button::Stop, true);
        }
        --count.m_nWorkersToStart;
        ++count.m_nThreadCount;
        // Under the lock, so that the pane never shows an older count after a newer one.
        state.SetStatusText(Pane::Threads, ThreadsText(count.m_nThreadCount));
    });

    // Written by the preparation thread before Start was enabled; one copy per worker.
    const LookupSetup setup = state.GetLookupSetup();
    const std::string& host = state.GetSettings().safeBrowsingHost;
    std::mt19937 random{std::random_device{}()};
    const int maxFailedInARow = state.GetSettings().check.maxFailedBatchesInARow;
    while (state.KeepRunning()) {
        const RowStore::Batch batch = TakeBatch(state, setup.m_eLookupApi);
        if (batch.rows.empty()) {
            break;
        }
        const LookupResult result =
            LookUpBatch(state, setup.m_eLookupApi, PrepareLookup(setup, host, batch.urls), random);
        // The whole judgement (statuses, result lines, counts) under the counters lock,
        // which the loader also takes to replace the list: a batch lands wholly or not.
        // Empty when the list was replaced: this batch's rows are gone.
        const std::optional<bool> serviceDown =
            state.WithCounters([&](RunCounters& counters) -> std::optional<bool> {
                const std::optional<int> red =
                    ApplyVerdicts(state, batch, result.matches, result.failure);
                if (!red) {
                    return std::nullopt;
                }
                const int rows = static_cast<int>(batch.rows.size());
                counters.m_nChecked += rows;
                counters.m_nRed += *red;
                bool down = false;
                if (result.matches) {
                    counters.m_nFailedBatchesInARow = 0;
                } else {
                    state.Tally().AddFailedRows(rows, result.failure);
                    down = !result.outcome.cancelled &&
                           ++counters.m_nFailedBatchesInARow >= std::max(1, maxFailedInARow);
                }
                state.SetStatusText(
                    Pane::Summary,
                    SummaryText(state.GetTotal(), counters.m_nChecked, counters.m_nRed));
                state.SetStatusText(Pane::Detail, state.Tally().DetailText());
                return down;
            });
        if (serviceDown && !result.matches && (IsRunFatal(result.outcome) || *serviceDown)) {
            state.StopRunBecause(result.failure);
        }
    }

    const bool runEnded = state.WithWorkers([&state](WorkerCount& count) {
        const int threads = --count.m_nThreadCount;
        const bool ended = threads == 0 && count.m_nWorkersToStart == 0;
        if (ended) {
            const bool everyRowTaken = state.WithNextRow([&state](const RowCursor& cursor) {
                return cursor.m_nRunGeneration == state.GetListGeneration() &&
                       cursor.m_nNextRow >= state.GetRowCount();
            });
            std::string end = everyRowTaken && state.KeepRunning() ? "Finished" : "Stopped";
            const std::string reason = state.Tally().StopReason();
            if (!reason.empty()) {
                end += ": " + reason;
            }
            state.SetStatusText(Pane::State, end);
            state.EnableButton(Button::Start, true);
            state.EnableButton(Button::Stop, false);
        }
        state.SetStatusText(Pane::Threads, ThreadsText(threads));
        return ended;
    });
    if (runEnded) {
        state.EndRun();
    }
    return 0;
}

} // namespace tarnwick
