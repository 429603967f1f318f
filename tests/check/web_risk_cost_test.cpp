#include "check/web_risk_cost.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(EstimatedCost, BillsOnlyWebRiskCallsPastTheMonthsFreeAllowance) {
    struct Case {
        SafeBrowsingApi api;
        std::int64_t urls;
        std::int64_t callsThisMonth;
        std::int64_t billed;
        double usd;
    } const cases[] = {
        {SafeBrowsingApi::WebRisk, 1000, 0, 0, 0.0},
        {SafeBrowsingApi::WebRisk, 100000, 0, 0, 0.0},
        {SafeBrowsingApi::WebRisk, 100001, 0, 1, 0.0005},
        {SafeBrowsingApi::WebRisk, 1000000, 0, 900000, 450.0},
        {SafeBrowsingApi::WebRisk, 1000, 99500, 500, 0.25},
        {SafeBrowsingApi::WebRisk, 1000, 250000, 1000, 0.5}, // allowance used up
        {SafeBrowsingApi::WebRisk, 1000, -5, 0, 0.0},        // a bad count is none
        {SafeBrowsingApi::V4, 1000000, 0, 0, 0.0},
        {SafeBrowsingApi::V5Local, 1000000, 500000, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.urls);
        const RunCost cost = EstimatedCost(c.api, c.urls, c.callsThisMonth);
        EXPECT_EQ(cost.billedCalls, c.billed);
        EXPECT_DOUBLE_EQ(cost.usd, c.usd);
        EXPECT_EQ(cost.uriSearchCalls, c.api == SafeBrowsingApi::WebRisk ? c.urls : 0);
    }
    EXPECT_EQ(CostText(EstimatedCost(SafeBrowsingApi::WebRisk, 250000, 0)),
              "at most 250,000 uris.search calls, 150,000 of them past the month's free "
              "100,000: at most USD 75.00");
    EXPECT_EQ(CostText(EstimatedCost(SafeBrowsingApi::V5, 250000, 0)), "");
}

} // namespace
} // namespace tarnwick
