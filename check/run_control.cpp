#include "check/run_control.h"

#include "check/batch_finisher.h"
#include "check/lookup_mode.h"
#include "check/lookup_request.h"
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
#include <random>
#include <string>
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

std::string SummaryText(int total, int checked, int red, int notAUrl) {
    return "total:" + std::to_string(total) + "  checked:" + std::to_string(checked) +
           "  red:" + std::to_string(red) +
           (notAUrl > 0 ? "  not a URL:" + std::to_string(notAUrl) : std::string());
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
    state.SetStatusText(Pane::Summary, recheckOnly ? SummaryText(shownTotal, start.m_nChecked,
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
            state.SetStatusText(Pane::Summary, SummaryText(state.GetTotal(), counters.m_nChecked,
                                                           counters.m_nRed, counters.m_nNotAUrl));
            state.SetStatusText(Pane::Detail, state.Tally().DetailText());
            return down;
        });
    };
    // Lands a looked-up batch, and stops the run when the service is down for good.
    const auto land = [&state, &judge](const RowStore::Batch& batch, const UrlHosts& hosts,
                                       BatchOutcome& result) {
        JudgeVerdicts(batch.urls, result, &hosts);
        const bool judged = result.verdicts && result.failure.empty();
        const std::optional<bool> serviceDown = judge(batch, result, true);
        if (serviceDown && !judged && (IsRunFatal(result.outcome) || *serviceDown)) {
            state.StopRunBecause(result.failure);
        }
        SaveRunProgressIfDue(state);
    };
    // Declared after everything its jobs use, so it ends (running what it holds) first.
    std::optional<BatchFinisher> finisher;
    if (mode.WaitsOnNetwork()) {
        finisher.emplace();
    }
    bool lastTaker = false;
    for (;;) {
        RowStore::Batch batch;
        UrlHosts hosts; // of the URLs sent
        BatchOutcome result;
        if (state.KeepRunning()) {
            batch = TakeBatch(state, mode);
        }
        if (!batch.rows.empty()) {
            // Rows that name no URL get their verdict here, in every mode, unsent.
            BatchOutcome unsent;
            unsent.verdicts.emplace();
            RowStore::Batch noUrl = TakeRowsNamingNoUrl(batch, *unsent.verdicts, &hosts);
            if (!noUrl.rows.empty()) {
                const auto landUnsent = [&state, &judge,
                                         last = batch.rows.empty()](const RowStore::Batch& rows,
                                                                    const BatchOutcome& verdicts) {
                    judge(rows, verdicts, false);
                    if (last) {
                        SaveRunProgressIfDue(state);
                    }
                };
                if (finisher) {
                    finisher->Submit([landUnsent, noUrl = std::move(noUrl),
                                      unsent = std::move(unsent)] { landUnsent(noUrl, unsent); });
                } else {
                    landUnsent(noUrl, unsent);
                }
                if (batch.rows.empty()) {
                    continue;
                }
            }
            result = mode.LookUp(batch, send);
        } else {
            if (finisher) {
                // The mode's held-back rows and the run's end come after every verdict.
                finisher->Drain();
            }
            // Only the last worker out judges the rows the mode held back.
            lastTaker = lastTaker || takers.fetch_sub(1) == 1;
            if (!lastTaker) {
                break;
            }
            std::optional<DeferredBatch> deferred = mode.TakeDeferred(send, state.KeepRunning());
            if (!deferred) {
                break;
            }
            batch = std::move(deferred->batch);
            result = std::move(deferred->outcome);
        }
        if (finisher && (result.verdicts || result.matches) && result.failure.empty()) {
            finisher->Submit(
                [&land, batch = std::move(batch), hosts = std::move(hosts),
                 result = std::move(result)]() mutable { land(batch, hosts, result); });
        } else {
            // A failed batch counts towards stopping the run before the next one goes
            // out, so it is landed here, after the batches answered before it.
            if (finisher) {
                finisher->Drain();
            }
            land(batch, hosts, result);
        }
    }
    finisher.reset();

    bool finished = false;
    const bool runEnded = state.WithWorkers([&state, &finished](WorkerCount& count) {
        const int threads = --count.m_nThreadCount;
        const bool ended = threads == 0 && count.m_nWorkersToStart == 0;
        if (ended) {
            // Every row of the list counts: a re-check that ends leaves the list whole
            // only when no row is left without a verdict.
            const int notChecked = state.CountRowsWithStatus("");
            finished = notChecked == 0 && state.KeepRunning();
            state.SetStatusText(Pane::State, RunEndText(notChecked, !state.KeepRunning(),
                                                        state.Tally().StopReason()));
            state.SetRowsLeftUnchecked(notChecked > 0);
            state.EnableButton(Button::Start, true);
            state.EnableButton(Button::Stop, false);
        }
        state.SetStatusText(Pane::Threads, ThreadsText(threads));
        return ended;
    });
    if (runEnded && header) {
        const std::time_t ended = std::time(nullptr);
        const int checked = state.WithCounters([](RunCounters& c) { return c.m_nChecked; });
        header->WriteEnd(state, checked, ended);
        state.Tally().SetEndNote("took " +
                                 ElapsedText(std::chrono::seconds(ended - header->Started())) +
                                 "; results in " + state.ResultFolder());
    }
    if (runEnded) {
        EndRunProgress(state, finished);
        state.EndRun();
    }
    return 0;
}

} // namespace tarnwick
