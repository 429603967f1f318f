// A check run's worker: it takes batches of rows, looks each up in the run's mode
// (sending again when the service fails for the moment) and lands its verdicts, until
// no row is left or the run stops; the last worker out ends the run.
#include "check/batch_finisher.h"
#include "check/lookup_mode.h"
#include "check/lookup_request.h"
#include "check/run_control.h"
#include "check/run_header.h"
#include "check/run_progress.h"
#include "check/verdicts.h"
#include "core/app_state.h"
#include "net/http_request.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

// "idle" once no worker runs, so that a finished run does not read "0 threads".
std::string ThreadsText(int count) {
    if (count == 0) {
        return "idle";
    }
    return std::to_string(count) + (count == 1 ? " thread" : " threads");
}

// Takes the next rows the mode allows under the next-row lock; none once the list is no
// longer the one the run started on.
RowStore::Batch TakeBatch(AppState& state, const LookupMode& mode) {
    RowStore::BatchLimits limits = mode.BatchLimits();
    return state.WithNextRow([&state, &limits](RowCursor& cursor) {
        if (cursor.m_bRecheckOnly) {
            limits.onlyStatus = kVerdictCheckFailed;
        }
        for (;;) {
            RowStore::Batch batch = state.TakeRows(cursor.m_nRunGeneration, cursor.m_nNextRow,
                                                   limits, kVerdictChecking);
            // A re-check looks at the rows a stretch at a time; go on past stretches
            // without a row to take.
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

// Sends the call until `read` takes its answer, a failure that sending again cannot
// mend, or the run stops; at most the settings' number of attempts. An answer that is
// not well formed counts as a failure that may mend.
CallResult SendWithRetries(AppState& state, const LookupCall& call, const AnswerReader& read,
                           std::mt19937& random) {
    const CheckSettings& settings = state.GetSettings().check;
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    CallResult result;
    bool waited = false;
    const auto showWait = [&state, &waited](long seconds, const std::string& reason) {
        waited = true;
        state.SetStatusText(Pane::State,
                            "waiting " + std::to_string(seconds) + " s (" + reason + ")...");
    };
    const auto keepGoing = [&state] { return state.KeepRunning(); };
    const int attempts = std::max(1, settings.maxAttempts);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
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
        if (call.beforeEachAttempt && !call.beforeEachAttempt()) {
            if (result.failure.empty()) {
                result.failure = "stopped";
            }
            result.outcome.cancelled = true;
            return result;
        }
        result.outcome = RequestOutcome{};
        const std::string answer = SendLookup(state, call, result.outcome);
        if (result.outcome.failure.empty()) {
            // A body with zero bytes is not all of the answer as text: never judge by it.
            if (!result.outcome.zeroBytesDropped && read(answer, result.outcome.contentType)) {
                result.answered = true;
                result.failure.clear();
                return result;
            }
            result.outcome.failure = kInvalidAnswer;
            result.outcome.retryable = true;
        }
        result.failure = result.outcome.failure;
        if (!result.outcome.retryable || attempt == attempts || !state.KeepRunning()) {
            return result;
        }
        const auto delay = RetryDelay(settings, attempt, result.outcome, jitter(random));
        state.Gate().HoldUntil(RetryGate::Clock::now() + delay, WaitReason(result.outcome));
    }
    return result;
}

// Rows taken for one lookup, with the canonical hosts of their URLs and the call the
// mode built for them ahead; an empty batch when there are none.
struct TakenRows {
    RowStore::Batch batch;
    UrlHosts hosts;
    std::optional<LookupCall> call;
};

// The rows a worker's second thread took for the worker's next lookup, handed over.
class NextRows {
public:
    void Put(TakenRows rows) {
        {
            std::lock_guard lock(m_mutex);
            m_rows = std::move(rows);
        }
        m_put.notify_one();
    }
    // Waits until they are put, and takes them.
    TakenRows Take() {
        std::unique_lock lock(m_mutex);
        m_put.wait(lock, [this] { return m_rows.has_value(); });
        TakenRows rows = std::move(*m_rows);
        m_rows.reset();
        return rows;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_put;
    std::optional<TakenRows> m_rows;
};

} // namespace

int CheckThread(AppState& state) {
    const std::unique_ptr<LookupMode> mode =
        MakeLookupMode(state, state.GetLookupSetup(), state.GetSettings().safeBrowsingHost);
    std::atomic<int> takers{1};
    return CheckThread(state, *mode, takers);
}

int CheckThread(AppState& state, LookupMode& mode, std::atomic<int>& takers,
                const std::shared_ptr<RunHeaderFile>& header) {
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
    if (header) {
        header->WriteStartOnce();
    }

    // A mode may send from threads of its own (webrisk-local confirms its hit prefixes
    // several at a time): each thread draws its retry jitter from a generator of its own.
    const CallSender send = [&state](const LookupCall& call, const AnswerReader& read) {
        thread_local std::mt19937 random{std::random_device{}()};
        return SendWithRetries(state, call, read, random);
    };
    const int maxFailedInARow = state.GetSettings().check.maxFailedBatchesInARow;
    // The whole judgement (statuses, result lines, counts) under the counters lock,
    // which the loader also takes to replace the list: a batch lands wholly or not.
    // Empty when the list was replaced: this batch's rows are gone. A batch that was
    // not sent (`sent` false) says nothing of the service. The result lines' text is
    // built first, off the lock, since every worker waits for the lock in turn.
    const auto judge = [&](const RowStore::Batch& batch, const BatchOutcome& result,
                           bool sent) -> std::optional<bool> {
        const bool judged = result.verdicts && result.failure.empty();
        std::optional<PreparedResults> prepared;
        if (judged) {
            prepared = PrepareResults(batch, *result.verdicts);
        }
        return state.WithCounters([&](RunCounters& counters) -> std::optional<bool> {
            const std::optional<AppliedVerdicts> applied = ApplyVerdicts(
                state, batch, result.verdicts, result.failure, prepared ? &*prepared : nullptr);
            if (!applied) {
                return std::nullopt;
            }
            RecordBatch(state, *applied);
            counters.m_nChecked += applied->judged;
            counters.m_nRed += applied->red;
            counters.m_nNotAUrl += applied->notAUrl;
            if (applied->failed > 0) {
                state.Tally().AddFailedRows(applied->failed, applied->failure);
                if (sent && !judged && IsLookupUnusable(result.outcome)) {
                    state.Tally().SetLookupUnusable(result.failure);
                }
            }
            bool down = false;
            if (sent && judged) {
                counters.m_nFailedBatchesInARow = 0;
            } else if (sent) {
                down = !result.outcome.cancelled &&
                       ++counters.m_nFailedBatchesInARow >= std::max(1, maxFailedInARow);
            }
            state.SetStatusText(Pane::Summary,
                                RunSummaryText(state.GetTotal(), counters.m_nChecked,
                                               counters.m_nRed, counters.m_nNotAUrl));
            state.SetStatusText(Pane::Detail, state.Tally().DetailText());
            return down;
        });
    };
    // Lands a looked-up batch, and stops the run when the service is down for good.
    const auto land = [&state, &mode, &judge](const RowStore::Batch& batch, const UrlHosts& hosts,
                                              BatchOutcome& result) {
        JudgeVerdicts(batch.urls, result, &hosts);
        const bool judged = result.verdicts && result.failure.empty();
        std::optional<RowStore::Batch> rest;
        if (!judged && mode.NamesRowsWithoutUrl()) {
            // The mode judged nothing, so it told no row that it names no URL: those rows
            // read so all the same, as in every other mode, and only the rest failed.
            rest = batch;
            BatchOutcome unsent;
            unsent.verdicts.emplace();
            const RowStore::Batch noUrl = TakeRowsNamingNoUrl(*rest, *unsent.verdicts, nullptr);
            if (!noUrl.rows.empty()) {
                judge(noUrl, unsent, false);
            }
        }
        const std::optional<bool> serviceDown = judge(rest ? *rest : batch, result, true);
        if (serviceDown && !judged && (IsRunFatal(result.outcome) || *serviceDown)) {
            state.StopRunBecause(result.failure);
        }
        SaveRunProgressIfDue(state);
    };
    // The next rows to look up, those that name no URL landed already, with their call
    // where the mode builds one ahead; none once the list has no rows left for this run or
    // the run stops.
    const auto takeRows = [&state, &mode, &judge] {
        for (;;) {
            TakenRows taken;
            if (!state.KeepRunning()) {
                return taken;
            }
            taken.batch = TakeBatch(state, mode);
            if (taken.batch.rows.empty() || mode.NamesRowsWithoutUrl()) {
                return taken;
            }
            // Rows that name no URL get their verdict here, unsent (or from the mode itself).
            BatchOutcome unsent;
            unsent.verdicts.emplace();
            // Only an answer's matches are judged by host; a local mode does not need them.
            const RowStore::Batch noUrl = TakeRowsNamingNoUrl(
                taken.batch, *unsent.verdicts, mode.WaitsOnNetwork() ? &taken.hosts : nullptr);
            if (!noUrl.rows.empty()) {
                judge(noUrl, unsent, false);
                if (taken.batch.rows.empty()) {
                    SaveRunProgressIfDue(state);
                    continue;
                }
            }
            taken.call = mode.CallFor(taken.batch);
            return taken;
        }
    };

    if (mode.WaitsOnNetwork()) {
        // While a batch is out, the worker's second thread takes the next rows and lands
        // the batch before: the worker's calls follow each other as closely as the
        // network allows. A failed batch lands before the next one goes out, so that it
        // counts towards stopping the run first.
        NextRows next;
        // Declared after everything its jobs use, so it ends (running what it holds) first.
        BatchFinisher finisher;
        TakenRows current = takeRows();
        while (!current.batch.rows.empty()) {
            finisher.Submit([&next, &takeRows] { next.Put(takeRows()); });
            BatchOutcome result = current.call ? mode.LookUpWith(current.batch, *current.call, send)
                                               : mode.LookUp(current.batch, send);
            if ((result.verdicts || result.matches) && result.failure.empty()) {
                finisher.Submit(
                    [&land, done = std::move(current), result = std::move(result)]() mutable {
                        land(done.batch, done.hosts, result);
                    });
            } else {
                finisher.Drain();
                land(current.batch, current.hosts, result);
            }
            current = next.Take();
            if (current.batch.rows.empty()) {
                // Taken before this batch's answer came: rows added to the list since
                // then are this run's too.
                current = takeRows();
            } else if (!state.KeepRunning()) {
                // Taken while the run went on, never sent: no run has reached them.
                state.Rows().ReturnBatch(current.batch.generation, current.batch.rows,
                                         kVerdictChecking);
                current = TakenRows{};
            }
        }
        finisher.Drain();
    } else {
        for (TakenRows current = takeRows(); !current.batch.rows.empty(); current = takeRows()) {
            BatchOutcome result = mode.LookUp(current.batch, send);
            land(current.batch, current.hosts, result);
        }
    }
    // Only the last worker out judges the rows the mode held back.
    if (takers.fetch_sub(1) == 1) {
        while (std::optional<DeferredBatch> deferred =
                   mode.TakeDeferred(send, state.KeepRunning())) {
            land(deferred->batch, UrlHosts{}, deferred->outcome);
        }
    }

    const bool runEnded = state.WithWorkers([&state](WorkerCount& count) {
        const int threads = --count.m_nThreadCount;
        const bool ended = threads == 0 && count.m_nWorkersToStart == 0;
        if (!ended) {
            state.SetStatusText(Pane::Threads, ThreadsText(threads));
        }
        return ended;
    });
    if (!runEnded) {
        return 0;
    }
    // The last worker out completes the run header before the run's end shows, so that the
    // result folder is whole once the window reads "Finished" (no new run can begin
    // before EndRun).
    if (header) {
        const std::time_t ended = std::time(nullptr);
        const int checked = state.WithCounters([](RunCounters& c) { return c.m_nChecked; });
        header->WriteEnd(state, checked, ended);
        state.Tally().SetEndNote("took " +
                                 ElapsedText(std::chrono::seconds(ended - header->Started())) +
                                 "; results in " + state.ResultFolder());
    }
    bool finished = false;
    state.WithWorkers([&state, &finished](WorkerCount& count) {
        // Every row of the list counts: a re-check that ends leaves the list whole only
        // when no row is left without a verdict.
        const int notChecked = state.CountRowsWithStatus("");
        finished = notChecked == 0 && state.KeepRunning();
        state.SetStatusText(
            Pane::State, RunEndText(notChecked, !state.KeepRunning(), state.Tally().StopReason()));
        state.SetRowsLeftUnchecked(notChecked > 0);
        state.EnableButton(Button::Start, true);
        state.EnableButton(Button::Stop, false);
        state.SetStatusText(Pane::Threads, ThreadsText(count.m_nThreadCount));
    });
    EndRunProgress(state, finished);
    state.EndRun();
    return 0;
}

} // namespace tarnwick
