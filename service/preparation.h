// Start-up preparation: the request format and the lookup key are fetched from
// the maker's service, and "Start" is enabled only when both have arrived.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick {

class AppState;

// Fetches both texts, stores them in the state (also when the fetch fails)
// and returns true only when both are non-empty; otherwise `failure` (when
// given) says why.
bool FetchRequestFormat(AppState& state, std::string* failure = nullptr);

// The wait before attempt `failures` + 1 after `failures` failed ones (1 for the
// first): delays[failures - 1], the last delay once past the end. `delays` must
// not be empty.
std::chrono::milliseconds
PreparationRetryDelay(const std::vector<std::chrono::milliseconds>& delays, int failures);

// The preparation thread's body: pane 0 goes "preparing..." then "ready" (with
// Start enabled) or "failed: <reason>". After a failure it tries again after each
// of the settings' retry delays, the last one repeating, until it succeeds or the
// window closes; a click on pane 0 cuts the wait short. Returns 0.
int PreparationThread(AppState& state);

// Starts the preparation thread; the state waits for it before it is destroyed.
void StartPreparationThread(AppState& state);

// A click on pane 0 (UI thread): a waiting preparation thread tries again at once;
// with none at work and Start not yet ready, a new one starts.
void RetryPreparationNow(AppState& state);

} // namespace tarnwick
