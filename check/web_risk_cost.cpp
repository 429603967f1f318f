/*
 * Turns counts of Web Risk calls into a worst-case price and the wording shown before a run.
 * WebRiskRunCost alone prices calls: both bill builders and the gate go through it, and CostText
 * and CallCapText put its result into words. A plain Web Risk run is priced once, before it
 * starts. A local run is priced first for its free computeDiff calls, then again by the gate once
 * its hits are counted. Nothing is shared between calls, and WebRiskRunCost clamps the call counts
 * that the sums and texts rely on.
 */
#include "check/web_risk_cost.h"

#include "check/web_risk_lists.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tarnwick {
namespace {

constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max();

// 1234567 as "1,234,567".
std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right, so an insertion never shifts the places still to come: 1234567 gets
    // its commas at 4, then at 1. A minus sign would be counted as a digit, so n must not be
    // negative.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::int64_t NotNegative(std::int64_t n) {
    return std::max<std::int64_t>(0, n);
}

// Compares a with the room left above b, because a + b could itself overflow. b must not be
// negative, or the subtraction would overflow instead.
std::int64_t SaturatingSum(std::int64_t a, std::int64_t b) {
    return a > kMaxCount - b ? kMaxCount : a + b;
}

// 180,000 billed at 0.50 a thousand give 90.00. The count becomes a double before the
// multiplication, so a huge one loses precision rather than overflowing.
MethodCost Priced(std::int64_t calls, std::int64_t billed, double usdPerThousand) {
    return {calls, billed, static_cast<double>(billed) * usdPerThousand / 1000.0};
}

std::string Calls(std::int64_t n, const char* method) {
    return Grouped(n) + " " + method + (n == 1 ? " call" : " calls");
}

} // namespace

// Counts calls made, not calls billed: 2,000 uris.search calls inside the free allowance still
// weigh 2,000 against a cap.
std::int64_t RunCost::PaidMethodCalls() const {
    return SaturatingSum(uriSearch.calls, hashSearch.calls);
}

std::int64_t RunCost::BilledCalls() const {
    return SaturatingSum(uriSearch.billed, hashSearch.billed);
}

double RunCost::Usd() const {
    return uriSearch.usd + hashSearch.usd;
}

RunCost WebRiskRunCost(const WebRiskCalls& calls, std::optional<std::int64_t> callsThisMonth) {
    RunCost cost;
    const std::int64_t searches = NotNegative(calls.uriSearch);
    const std::int64_t hashes = NotNegative(calls.hashSearch);
    const std::int64_t diffs = NotNegative(calls.computeDiff);
    cost.monthKnown = callsThisMonth.has_value();
    // One computeDiff call in this run is enough for the higher price, even when the caller left
    // the flag false.
    cost.uriSearchAtHashPrice = calls.projectCallsComputeDiff || diffs > 0;
    cost.hashSearch = Priced(hashes, hashes, kWebRiskUsdPerThousandHashSearches);
    cost.computeDiff = {diffs, 0, 0.0};
    // Tested before the month's count, since no allowance applies at this price; freeLeft then
    // stays unset.
    if (cost.uriSearchAtHashPrice) {
        cost.uriSearch = Priced(searches, searches, kWebRiskUsdPerThousandHashSearches);
    } else if (callsThisMonth) {
        // The month's count is held to 0..100,000 before the subtraction, so freeLeft stays in
        // that range too. With 30,000 calls made, 70,000 are left, and a run of 250,000 is billed
        // for 180,000, USD 90.00; with 120,000 made, nothing is left.
        const std::int64_t freeLeft =
            NotNegative(kWebRiskFreeSearchesAMonth -
                        std::min(kWebRiskFreeSearchesAMonth, NotNegative(*callsThisMonth)));
        cost.freeLeft = freeLeft;
        cost.uriSearch =
            Priced(searches, NotNegative(searches - freeLeft), kWebRiskUsdPerThousandSearches);
    } else {
        cost.uriSearch = Priced(searches, searches, kWebRiskUsdPerThousandSearches);
    }
    return cost;
}

RunCost EstimatedCost(SafeBrowsingApi api, std::int64_t urls,
                      std::optional<std::int64_t> callsThisMonth) {
    // webrisk-local gets zeros here as well, which is why BillBeforeRun turns to
    // BillBeforeLocalRun before calling this.
    if (api != SafeBrowsingApi::WebRisk) {
        return {};
    }
    return WebRiskRunCost({.uriSearch = urls}, callsThisMonth);
}

std::string CostText(const RunCost& cost) {
    std::string parts;
    const auto add = [&parts](const std::string& part) {
        parts += (parts.empty() ? "" : "; ") + part;
    };
    if (cost.uriSearch.calls > 0) {
        std::string part = Calls(cost.uriSearch.calls, "uris.search") + ", ";
        // Same order of cases as in WebRiskRunCost: a set freeLeft means the allowance was
        // applied, and neither case means the month's count is unknown.
        if (cost.uriSearchAtHashPrice) {
            part += "all billed at the hashes.search price, since the project calls computeDiff";
        } else if (cost.freeLeft) {
            part += Grouped(cost.uriSearch.billed) + " of them billed (" + Grouped(*cost.freeLeft) +
                    " of the month's free " + Grouped(kWebRiskFreeSearchesAMonth) + " left)";
        } else {
            part += "all counted as billed (the month's count so far is not known; the first " +
                    Grouped(kWebRiskFreeSearchesAMonth) + " a month are free)";
        }
        add(part);
    }
    if (cost.hashSearch.calls > 0) {
        add(Calls(cost.hashSearch.calls, "hashes.search") + ", all billed");
    }
    if (cost.computeDiff.calls > 0) {
        add(Calls(cost.computeDiff.calls, "computeDiff") + ", free");
    }
    if (parts.empty()) {
        return {};
    }
    // Roomy enough for the largest figure: two saturated counts at USD 0.05 a call stay below
    // 10^18, 18 digits before the point.
    char usd[64];
    std::snprintf(usd, sizeof usd, "%.2f", cost.Usd());
    return "at most " + parts + ": at most USD " + usd;
}

bool OverCallCap(const RunCost& cost, std::int64_t maxCalls) {
    return maxCalls > 0 && cost.PaidMethodCalls() > maxCalls;
}

std::string CallCapText(const RunCost& cost, std::int64_t maxCalls) {
    // The empty text doubles as the answer "within the cap" for BillBeforeRun and the gate, so
    // text and decision cannot disagree.
    if (!OverCallCap(cost, maxCalls)) {
        return {};
    }
    return "this run would make " + Grouped(cost.PaidMethodCalls()) +
           " paid calls, over the cap of " + Grouped(maxCalls) + " calls a run";
}

RunBill BillBeforeRun(SafeBrowsingApi api, std::int64_t urls, std::int64_t callsThisMonth,
                      std::int64_t maxCalls) {
    // The number of URLs says nothing about a local run's bill, so it is not passed on. The full
    // list count is an upper bound, extended coverage included.
    if (api == SafeBrowsingApi::WebRiskLocal) {
        return BillBeforeLocalRun(static_cast<std::int64_t>(kWebRiskListCount), maxCalls);
    }
    RunBill bill;
    bill.cost = EstimatedCost(api, urls,
                              callsThisMonth >= 0 ? std::optional(callsThisMonth) : std::nullopt);
    bill.text = CostText(bill.cost);
    // A free API keeps its empty text: the cap is only added to a cost.
    if (!bill.text.empty() && maxCalls > 0) {
        bill.text += "; a run may make " + Grouped(maxCalls) + " paid calls";
    }
    bill.overCap = CallCapText(bill.cost, maxCalls);
    return bill;
}

RunBill BillBeforeLocalRun(std::int64_t lists, std::int64_t maxCalls) {
    RunBill bill;
    // No paid call is counted yet, so the cost is 0 and overCap stays empty; mayBill alone makes
    // AsksFirst true.
    bill.cost = WebRiskRunCost({.computeDiff = lists}, std::nullopt);
    bill.text = "at most " + Calls(bill.cost.computeDiff.calls, "computeDiff") +
                ", free; then one hashes.search call, USD 0.05, for each distinct local hit, "
                "counted after the local pass" +
                (maxCalls > 0 ? ", at most " + Grouped(maxCalls) + " a run" : std::string());
    bill.mayBill = true;
    return bill;
}

HashSearchGate MakeHashSearchGate(std::optional<std::int64_t> callsThisMonth, std::int64_t maxCalls,
                                  bool acceptOverCap,
                                  std::function<void(const std::string&, bool)> tell) {
    // Everything is captured by value, so the gate can outlive the setup it was made from.
    return [callsThisMonth, maxCalls, acceptOverCap,
            tell = std::move(tell)](std::int64_t hashSearchCalls) {
        // hashes.search has no free allowance, so 2,000 calls cost USD 100.00 whatever the month's
        // count.
        const RunCost cost = WebRiskRunCost(
            {.hashSearch = hashSearchCalls, .projectCallsComputeDiff = true}, callsThisMonth);
        const std::string over = CallCapText(cost, maxCalls);
        const bool allowed = over.empty() || acceptOverCap;
        // Zero calls are let through without a message.
        if (tell && hashSearchCalls > 0) {
            std::string text = "confirming local hits: " + CostText(cost);
            if (!over.empty()) {
                text += allowed ? " (" + over + "; accepted)" : "; not made: " + over;
            }
            tell(text, allowed);
        }
        return allowed;
    };
}

void SetHashSearchGate(LookupSetup& setup, bool acceptOverCap,
                       std::function<void(const std::string&, bool)> tell) {
    // Count and cap are read now; later changes to the setup do not reach a gate already made.
    const std::optional<std::int64_t> month =
        setup.m_nCallsThisMonth >= 0 ? std::optional(setup.m_nCallsThisMonth) : std::nullopt;
    setup.m_fnHashSearchGate =
        MakeHashSearchGate(month, setup.m_nMaxCalls, acceptOverCap, std::move(tell));
}

} // namespace tarnwick
