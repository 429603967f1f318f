// Starting and stopping a check run, and the worker that hands the rows out
// in batches of at most 500, looks each batch up (sending it again when the
// service fails for the moment) and judges it.
#pragma once

#include "check/lookup_mode.h"
#include "core/settings.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace tarnwick {

class AppState;
class RunHeaderFile;
class LookupMode;
struct RequestOutcome;

// "Start" (UI thread): clears every row's status, prepares the day's result folder,
// resets the counts and starts the workers (as many as the maker's service asked for).
// Ignored while a run is active. Returns "" or, for an empty list or one that another
// process is checking now, the refusal that the window shows in a box (the rows are
// then left as they are). `gate` is asked before billed calls (CallGate, lookup_mode.h).
std::string OnStart(AppState& state, CallGate gate = {});

// "Check Failed Again" (UI thread): the same run over only the rows that show "check
// failed" or no verdict at all (those a stopped run never reached), in list order;
// other rows are neither sent nor written again. Returns "" or, when there are none,
// the text that says so.
std::string OnCheckFailedAgain(AppState& state, CallGate gate = {});

// Continues an unfinished run whose saved verdicts are on the rows: the same run as
// "Check Failed Again", writing to the run's own `resultFolder` rather than today's.
// Returns "" or, when no row is left to check, the text that says so.
std::string OnResume(AppState& state, const std::string& resultFolder, CallGate gate = {});

// "Stop" (UI thread, or a loader replacing the list): the workers end after the
// batch in hand; a transfer under way or a wait before a retry ends at once.
void OnStop(AppState& state);

// The worker's body, looking batches up in the mode that the lookup set-up names;
// returns 0.
int CheckThread(AppState& state);
// The same in a mode that the run's workers share; `takers` counts the workers still
// taking batches, and the last one judges the rows the mode held back. The last
// worker to end writes the run's `header` file, when there is one, and has the detail
// pane say how long the run took and where its results are.
int CheckThread(AppState& state, LookupMode& mode, std::atomic<int>& takers,
                const std::shared_ptr<RunHeaderFile>& header = nullptr);

// The summary pane's text: "total:N  checked:N  red:N", and "  not a URL:N" when any.
std::string RunSummaryText(int total, int checked, int red, int notAUrl);

// The end text of a run: "Finished" when every row shows a verdict, otherwise
// "Stopped: N rows not checked", with the reason the run stopped by itself, if any.
std::string RunEndText(int rowsNotChecked, bool stopped, const std::string& reason);

// The wait before attempt `attempt` + 1 of a batch whose attempt number `attempt`
// (1 for the first) failed: the service's Retry-After (at most the settings' cap)
// when it gave one, otherwise the first delay doubled per attempt, at most the
// largest delay, scaled by `jitter` (from 0.8 to 1.2) so that clients spread out.
std::chrono::milliseconds RetryDelay(const CheckSettings& settings, int attempt,
                                     const RequestOutcome& outcome, double jitter);

// True for failures that every later batch of the run would meet too: a key the
// service does not accept (400 "API key not valid") or a refusal (403).
bool IsRunFatal(const RequestOutcome& outcome);

// Whether a failed call says the lookup service cannot be used at all: no answer came
// (refused, unreachable, timed out) or it refused the key or the request (400, 401, 403).
bool IsLookupUnusable(const RequestOutcome& outcome);

} // namespace tarnwick
