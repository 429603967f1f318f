/*
 * Pins down how the cost of a Web Risk run is counted, priced, worded and held against a per-run
 * call cap. WebRiskRunCost splits the planned calls into free and billed ones, and the resulting
 * RunCost feeds both the texts and the cap check. The bills made before a run are checked for when
 * they must ask first, and the gate for the later decision, when the number of hash confirmations
 * is known. Expected sentences are compared word for word, so a change of wording fails here too.
 */
#include "check/web_risk_cost.h"

#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace tarnwick {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(WebRiskRunCost, PricesEachMethodAgainstTheMonthsAllowance) {
    struct Case {
        const char* name;
        WebRiskCalls calls;
        // The uris.search calls already counted this month. With nullopt the count is not known
        // and no call is taken as free.
        std::optional<std::int64_t> month;
        std::int64_t uriBilled;
        std::int64_t hashBilled;
        // A uris.search call costs 0.0005 and a hashes.search call 0.05. With 99,500 calls already
        // made, 500 of 1,000 are still free and the other 500 cost 0.25; once computeDiff is in
        // use, all 1,000 cost 0.05 each, which gives 50.
        double usd;
        // What is left before the run, not after it: a run of 100,000 calls in a fresh month still
        // expects 100,000 here.
        std::optional<std::int64_t> freeLeft;
    } const cases[] = {
        {"zero URLs", {}, 0, 0, 0, 0.0, 100000},
        {"within the allowance", {.uriSearch = 1000}, 0, 0, 0, 0.0, 100000},
        {"allowance exactly used by the run", {.uriSearch = 100000}, 0, 0, 0, 0.0, 100000},
        {"one past it", {.uriSearch = 100001}, 0, 1, 0, 0.0005, 100000},
        {"partly used before", {.uriSearch = 1000}, 99500, 500, 0, 0.25, 500},
        {"exactly used before", {.uriSearch = 1000}, 100000, 1000, 0, 0.5, 0},
        {"used up before", {.uriSearch = 1000}, 250000, 1000, 0, 0.5, 0},
        {"a negative count is none", {.uriSearch = 1000}, -5, 0, 0, 0.0, 100000},
        {"unknown count bills every call",
         {.uriSearch = 1000},
         std::nullopt,
         1000,
         0,
         0.5,
         std::nullopt},
        {"hashes.search has no allowance", {.hashSearch = 20}, 0, 0, 20, 1.0, 100000},
        {"computeDiff is free", {.computeDiff = 4}, 0, 0, 0, 0.0, std::nullopt},
        {"computeDiff puts uris.search at the hash price",
         {.uriSearch = 1000, .computeDiff = 3},
         0,
         1000,
         0,
         50.0,
         std::nullopt},
        {"so does the project's use elsewhere",
         {.uriSearch = 10, .projectCallsComputeDiff = true},
         0,
         10,
         0,
         0.5,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunCost cost = WebRiskRunCost(c.calls, c.month);
        EXPECT_EQ(cost.uriSearch.calls, c.calls.uriSearch);
        EXPECT_EQ(cost.uriSearch.billed, c.uriBilled);
        EXPECT_EQ(cost.hashSearch.billed, c.hashBilled);
        EXPECT_EQ(cost.computeDiff.billed, 0);
        EXPECT_DOUBLE_EQ(cost.Usd(), c.usd);
        // Both sides are optionals, so an allowance that is unknown or does not apply (nullopt)
        // cannot pass for a used-up one (0).
        EXPECT_EQ(cost.freeLeft, c.freeLeft);
    }
}

TEST(WebRiskRunCost, HugeCountsSaturateInsteadOfOverflowing) {
    const RunCost cost = WebRiskRunCost({.uriSearch = kMax, .hashSearch = kMax}, kMax);
    EXPECT_EQ(cost.uriSearch.billed, kMax);
    // Two counts of kMax are added here; a plain signed sum would overflow, so the total has to
    // stop at kMax.
    EXPECT_EQ(cost.PaidMethodCalls(), kMax);
    EXPECT_EQ(cost.BilledCalls(), kMax);
    // About 9.22e18 calls at 0.0005 plus as many at 0.05 come to roughly 4.66e17; losing the hash
    // part or wrapping to a negative count would miss this bound.
    EXPECT_GT(cost.Usd(), 4e17);
    EXPECT_TRUE(OverCallCap(cost, kMax - 1));
    EXPECT_FALSE(OverCallCap(cost, 0)); // 0: no cap
    // A month count near the largest one does not wrap into a fresh allowance.
    EXPECT_EQ(WebRiskRunCost({.uriSearch = 5}, kMax).uriSearch.billed, 5);
}

TEST(CostText, NamesEveryMethodAndWhatTheMonthLeaves) {
    // 100,000 less 40,000 leaves 60,000 free, so 190,000 calls at 0.0005 make 95.00.
    EXPECT_EQ(CostText(EstimatedCost(SafeBrowsingApi::WebRisk, 250000, 40000)),
              "at most 250,000 uris.search calls, 190,000 of them billed (60,000 of the month's "
              "free 100,000 left): at most USD 95.00");
    // One billed call costs 0.0005, which shows as 0.00 at two decimals.
    EXPECT_EQ(CostText(EstimatedCost(SafeBrowsingApi::WebRisk, 1, std::nullopt)),
              "at most 1 uris.search call, all counted as billed (the month's count so far is "
              "not known; the first 100,000 a month are free): at most USD 0.00");
    // Both paid methods cost 0.05 here: (2 + 3) x 0.05 = 0.25.
    EXPECT_EQ(CostText(WebRiskRunCost({.uriSearch = 2, .hashSearch = 3, .computeDiff = 4}, 0)),
              "at most 2 uris.search calls, all billed at the hashes.search price, since the "
              "project calls computeDiff; 3 hashes.search calls, all billed; 4 computeDiff "
              "calls, free: at most USD 0.25");
    EXPECT_EQ(CostText(EstimatedCost(SafeBrowsingApi::V5, 250000, 0)), "");
    EXPECT_EQ(CostText(EstimatedCost(SafeBrowsingApi::V4, 0, 0)), "");
}

TEST(CallCap, CountsThePaidMethodsOnly) {
    // 600 + 400 gives exactly 1,000; counting the 4 computeDiff calls as well would break the cap
    // of 1,000, which a run may reach but not pass.
    const RunCost cost = WebRiskRunCost({.uriSearch = 600, .hashSearch = 400, .computeDiff = 4}, 0);
    EXPECT_FALSE(OverCallCap(cost, 1000));
    EXPECT_EQ(CallCapText(cost, 1000), "");
    EXPECT_TRUE(OverCallCap(cost, 999));
    EXPECT_EQ(CallCapText(cost, 999),
              "this run would make 1,000 paid calls, over the cap of 999 calls a run");
}

TEST(BillBeforeLocalRun, SaysTheFreeDiffsAndAsksForTheHashesToCome) {
    const RunBill capped = BillBeforeLocalRun(4, 500);
    EXPECT_EQ(capped.text, "at most 4 computeDiff calls, free; then one hashes.search call, USD "
                           "0.05, for each distinct local hit, counted after the local pass, at "
                           "most 500 a run");
    // The cost known so far is zero, yet the run must ask, because the number of paid hash calls
    // stays open until the local pass is over.
    EXPECT_TRUE(capped.AsksFirst());
    EXPECT_EQ(capped.overCap, "");
    EXPECT_EQ(capped.cost.Usd(), 0.0);
    EXPECT_FALSE(BillBeforeRun(SafeBrowsingApi::WebRisk, 10, 0, 0).AsksFirst()); // all free
    EXPECT_TRUE(BillBeforeRun(SafeBrowsingApi::WebRisk, 10, -1, 0).AsksFirst()); // not known
    // The cap counts calls whether billed or not: these 10 fit in the free allowance and still
    // exceed 5.
    EXPECT_TRUE(BillBeforeRun(SafeBrowsingApi::WebRisk, 10, 0, 5).AsksFirst());  // over the cap
    EXPECT_FALSE(BillBeforeRun(SafeBrowsingApi::V5Local, 10, -1, 5).AsksFirst());
}

TEST(HashSearchGate, LetsCallsThroughWithinTheCapOrWhenAccepted) {
    struct Told {
        std::string text;
        bool allowed;
    };
    std::vector<Told> told;
    // Holds a reference to told, so told must outlive every gate that reports through it.
    const auto tell = [&told](const std::string& text, bool allowed) {
        told.push_back({text, allowed});
    };
    const HashSearchGate capped = MakeHashSearchGate(0, 100, false, tell);
    EXPECT_TRUE(capped(0));
    EXPECT_TRUE(told.empty()); // nothing to confirm, nothing said
    EXPECT_TRUE(capped(100));
    EXPECT_FALSE(capped(101));
    // An assertion rather than an expectation, since the lines below index both entries.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].text, "confirming local hits: at most 100 hashes.search calls, all billed: "
                            "at most USD 5.00");
    EXPECT_TRUE(told[0].allowed);
    EXPECT_EQ(told[1].text, "confirming local hits: at most 101 hashes.search calls, all billed: "
                            "at most USD 5.05; not made: this run would make 101 paid calls, "
                            "over the cap of 100 calls a run");
    EXPECT_FALSE(told[1].allowed);

    // Acceptance given beforehand overrides the cap, so 101 calls pass a cap of 100.
    EXPECT_TRUE(MakeHashSearchGate(0, 100, true, tell)(101));
    EXPECT_TRUE(MakeHashSearchGate(std::nullopt, 0, false, {})(kMax)); // no cap, no teller
}

} // namespace
} // namespace tarnwick
