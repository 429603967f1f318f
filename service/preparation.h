// Start-up preparation: the request format and the lookup key are fetched from
// the maker's service, and "Start" is enabled only when both have arrived.
#pragma once

namespace tarnwick {

class CBrindlemarkDlg;

inline constexpr char kActionGetRequestFormat[] = "get_request_format";

// Fetches both texts, stores them in the window (also when the fetch fails)
// and returns true only when both are non-empty.
bool FetchRequestFormat(CBrindlemarkDlg& dlg);

// The preparation thread's body: pane 0 goes "preparing..." then "ready" (with
// Start enabled) or "failed". Returns 0.
int PreparationThread(CBrindlemarkDlg& dlg);

// Starts the preparation thread; the window waits for it before it is destroyed.
void StartPreparationThread(CBrindlemarkDlg& dlg);

} // namespace tarnwick
