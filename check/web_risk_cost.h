// What a Web Risk run costs at most, from Google's published prices (the Web Risk
// pricing page): uris.search is free for the first 100,000 calls a month, then USD 0.50
// a thousand; computeDiff is free; hashes.search is USD 50 a thousand; and once a project
// calls computeDiff, its uris.search calls are billed at the hashes.search price. Both
// Web Risk modes count their calls in WebRiskCalls and ask WebRiskRunCost; the command
// line and the window build their questions and their hashes.search gate from it.
// Pure; any thread.
#pragma once

#include "core/app_state.h"
#include "core/settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

inline constexpr std::int64_t kWebRiskFreeSearchesAMonth = 100000;
inline constexpr double kWebRiskUsdPerThousandSearches = 0.50;
inline constexpr double kWebRiskUsdPerThousandHashSearches = 50.0;

// The calls a run makes (or will make at most) of each Web Risk method.
struct WebRiskCalls {
    std::int64_t uriSearch = 0;
    std::int64_t hashSearch = 0;
    std::int64_t computeDiff = 0;
    // The project calls computeDiff, in this run or elsewhere: uris.search then costs what
    // hashes.search costs, with no free allowance.
    bool projectCallsComputeDiff = false;
};

struct MethodCost {
    std::int64_t calls = 0;
    std::int64_t billed = 0; // of those, the calls that are paid for
    double usd = 0.0;
};

struct RunCost {
    MethodCost uriSearch;
    MethodCost hashSearch;
    MethodCost computeDiff; // never billed
    bool uriSearchAtHashPrice = false;
    // uris.search calls the month's free allowance still held before the run; unset when
    // the month's count so far is not known (every call is then counted as billed, since
    // this is the most the run can cost) or when no allowance applies.
    std::optional<std::int64_t> freeLeft;
    bool monthKnown = false;

    // Calls of the paid methods, uris.search and hashes.search: what a cap counts.
    std::int64_t PaidMethodCalls() const;
    std::int64_t BilledCalls() const;
    double Usd() const;
};

// The most `calls` cost when the project made `callsThisMonth` uris.search calls this
// month before them (unset: not known). Negative counts are taken as 0; sums saturate, so
// any int64 count gives a finite figure.
RunCost WebRiskRunCost(const WebRiskCalls& calls, std::optional<std::int64_t> callsThisMonth);

// A run of `urls` URLs with `api`: one uris.search call a URL for webrisk; every figure 0
// for Safe Browsing's APIs, which are free.
RunCost EstimatedCost(SafeBrowsingApi api, std::int64_t urls,
                      std::optional<std::int64_t> callsThisMonth);

// "at most 250,000 uris.search calls, 150,000 of them billed (100,000 free left this
// month): at most USD 75.00", with a part for each method called; "" when nothing is
// called.
std::string CostText(const RunCost& cost);

// Over the cap: the run's paid-method calls pass `maxCalls` (0: no cap).
bool OverCallCap(const RunCost& cost, std::int64_t maxCalls);

// "this run would make 2,000 calls, over the cap of 1,000 calls a run" ("" within it).
std::string CallCapText(const RunCost& cost, std::int64_t maxCalls);

// What a run says and asks before its first call.
struct RunBill {
    RunCost cost;
    std::string text;     // the cost and the cap, for the start line and the question; ""
                          // for a free API
    std::string overCap;  // why the run passes the cap ("" within it)
    bool mayBill = false; // calls not counted yet may be billed
    // A question comes first: the run bills something at most, or passes the cap.
    bool AsksFirst() const { return !overCap.empty() || mayBill || cost.BilledCalls() > 0; }
};

// The bill of a run of `urls` URLs with `api`, when the project made `callsThisMonth`
// uris.search calls this month (-1: not known) and a run may make `maxCalls` paid calls
// (0: no cap).
RunBill BillBeforeRun(SafeBrowsingApi api, std::int64_t urls, std::int64_t callsThisMonth,
                      std::int64_t maxCalls);

// The bill of a local Web Risk run that keeps `lists` lists: its computeDiff calls are
// free, and its hashes.search calls, one per distinct local hit, are known only after its
// local pass, where the gate prices them; until then the run may bill, so it asks first.
RunBill BillBeforeLocalRun(std::int64_t lists, std::int64_t maxCalls);

// Called by the local Web Risk mode after its local pass with the hashes.search calls it
// is about to make; false: it must not make them (their rows then read "check failed").
using HashSearchGate = std::function<bool(std::int64_t hashSearchCalls)>;

// The gate both the command line and the window use. It prices the calls with
// `callsThisMonth`, hands the cost to `tell` (which may print or post it; it may be
// empty) and lets them through when they are within `maxCalls`, or over it with
// `acceptOverCap`. Any thread may call it, as long as `tell` may be called there.
HashSearchGate MakeHashSearchGate(std::optional<std::int64_t> callsThisMonth, std::int64_t maxCalls,
                                  bool acceptOverCap,
                                  std::function<void(const std::string& text, bool allowed)> tell);

// Puts the gate for `setup`'s month's count and cap into setup.m_fnHashSearchGate.
void SetHashSearchGate(LookupSetup& setup, bool acceptOverCap,
                       std::function<void(const std::string& text, bool allowed)> tell);

} // namespace tarnwick
