// A run's progress kept on disk while it runs, and an unfinished run taken up again.
//
// The saved progress is the truth about the result files too: with every save goes
// the length of each result file once the saved verdicts were written, all taken
// under the counters lock in which a batch writes its lines and commits its rows. A
// kill can land between a batch's lines and the next save; resuming therefore cuts
// each result file back to its saved length, and the rows whose lines were cut have no
// saved verdict, so they are checked again. Every row's lines are then in the files
// exactly once.
//
// When: a run started over rows loaded from a file saves at once (replacing the
// unfinished run over the same list, if any: each list file has its own, in
// saved_runs.h, and the run holds the list's lock until it ends), after a batch when the last save
// is 2 s old (or ten times as long as that save took, for a million rows whose verdicts change from
// row to row), and when it ends. A run that ends "Finished" with no row "check failed" removes the
// file (unless the settings' keepFinishedRun leaves that to the caller); one with failed rows keeps
// it, for a later check of those rows again; a stop, a crash or a closed window leaves it. A run
// over rows from no file (standard input) saves nothing.
//
// Saving: a batch's verdicts go into an in-memory copy of every row's verdict under
// the counters lock (memory work only); the worker that finds a save due copies that
// out and writes the file with no engine lock held, one save at a time.
#pragma once

#include "check/run_journal.h"
#include "check/verdicts.h"

#include <string>

namespace tarnwick {

class AppState;

// Engine hooks, all in run_control.cpp.
// UI thread, as a run starts, once its result folder is set: takes the list file's
// lock and begins the run's saved progress, with the rows' current verdicts when
// `keepVerdicts` (a re-check, a resume). "" or, when another process checks the same
// list now, why the run cannot start (nothing was changed then).
std::string BeginRunProgress(AppState& state, bool keepVerdicts);
// Under the counters lock, right after a batch was applied.
void RecordBatch(AppState& state, const AppliedVerdicts& applied);
// With no lock held, after a batch: saves when the last save is 2 s old.
void SaveRunProgressIfDue(AppState& state);
// The last worker of a run, with no lock held: removes the file when the run
// finished with no failed row (and keepFinishedRun is not set), saves it otherwise;
// then lets go of the list's lock.
void EndRunProgress(AppState& state, bool finished);

// Rows of `rows` with a verdict other than "check failed": the rows a resume keeps.
int RowsKeptOnResume(const SavedRows& rows);

// Why `run` cannot be resumed now ("" when it can): its list file is missing or changed,
// or a result file is shorter than saved (or gone).
std::string ResumeProblem(const UnfinishedRun& run);

// Gives the loaded rows the saved verdicts and reasons; false, changing nothing, when
// the rows are not as many as the saved ones.
bool ApplySavedVerdicts(AppState& state, const UnfinishedRun& run);

// Cuts every result file in the run's folder back to its saved length (a ".txt" file
// that the run did not know of when it last saved, to nothing): then the files hold the
// lines of the saved verdicts and nothing else. "" or why not (a result file shorter
// than saved is found before anything is cut).
std::string CutResultFiles(const UnfinishedRun& run);

// CutResultFiles, then a run over the rows without a verdict or with "check failed",
// writing to the run's folder (OnResume). "" or why it did not start.
std::string ResumeRun(AppState& state, const UnfinishedRun& run);

} // namespace tarnwick
