// The texts the window's status bar and filter row say, composed from the shared
// state's texts: pure functions, so each wording is tested without a window.
#pragma once

#include <QString>
#include <chrono>
#include <string>

namespace tarnwick {

// Pane 0's text while a run's workers are at work (the check engine's words).
inline constexpr const char* kRunningText = "Running...";

// A pane's tooltip: its whole text, then `tip` on a line of its own unless it is
// empty or repeats the text; "" when both are empty.
QString PaneToolTip(const QString& text, const QString& tip);

// Pane 3 as shown: `detail` (the state's pane 3, "" when it has nothing to say),
// then `endNote` (after a run: how long it took and where its results are). During
// a run `progress` takes the place of an empty detail; with failures their count
// comes first, then the progress, then the reason in brackets.
QString DetailPaneText(const QString& detail, const QString& endNote, const QString& progress);

// What pane 0's tooltip adds to `paneText`: only the start-up preparation writes
// "failed: <reason>" there, and a click retries it; otherwise the hash lists' state.
QString StatePaneTip(const std::string& paneText, const std::string& listsState);

// Pane 0 while a run has had no lookup answer for `waited`.
QString SlowAnswerText(std::chrono::seconds waited);

// "Results: <folder>", or "" before a run has made its folder.
QString ResultsTip(const std::string& resultFolder);

// "N of M rows shown" while a filter is in force, "No row matches" when it hides
// every row, "" with no filter.
QString ShownRowsText(bool filtered, int shown, int all);

} // namespace tarnwick
