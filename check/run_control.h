// Starting and stopping a check run, and the worker that hands the rows out
// in batches of at most 500, looks each batch up and judges it.
#pragma once

namespace tarnwick {

class CBrindlemarkDlg;

inline constexpr int kBatchSize = 500;

// "Start" (UI thread): refuses an empty list, prepares the day's result
// folder, resets the counts and starts one worker. Ignored while a run is active.
void OnStart(CBrindlemarkDlg& dlg);

// "Stop" (UI thread): the worker ends after the batch in hand.
void OnStop(CBrindlemarkDlg& dlg);

// The worker's body; returns 0.
int CheckThread(CBrindlemarkDlg& dlg);

} // namespace tarnwick
