// The bill before a Web Risk run in the window: a Yes/No question with what the run costs
// at most, asked when the run bills anything or passes the cap of calls a run. The free
// Safe Browsing APIs ask nothing.
#pragma once

#include <QWidget>

namespace tarnwick {

class AppState;

// UI thread, before Start or Check Failed Again: true when the run may start (nothing to
// ask, or Yes), false when the user said No. `failedOnly`: the run checks only the rows
// that failed or were never reached. It also puts the local Web Risk mode's hashes.search
// gate into the lookup set-up: within the cap the calls go on; over it they are not
// made, and a message says why.
bool ConfirmRunCost(QWidget* parent, AppState& state, bool failedOnly);

} // namespace tarnwick
