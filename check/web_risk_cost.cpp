#include "check/web_risk_cost.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {
namespace {

// 1234567 as "1,234,567".
std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

} // namespace

RunCost EstimatedCost(SafeBrowsingApi api, std::int64_t urls, std::int64_t callsThisMonth) {
    RunCost cost;
    if (api != SafeBrowsingApi::WebRisk || urls <= 0) {
        return cost;
    }
    cost.uriSearchCalls = urls;
    const std::int64_t freeLeft = std::max<std::int64_t>(
        0, kWebRiskFreeSearchesAMonth - std::max<std::int64_t>(0, callsThisMonth));
    cost.billedCalls = std::max<std::int64_t>(0, urls - freeLeft);
    cost.usd = static_cast<double>(cost.billedCalls) * kWebRiskUsdPerThousandSearches / 1000.0;
    return cost;
}

std::string CostText(const RunCost& cost) {
    if (cost.uriSearchCalls == 0) {
        return {};
    }
    char usd[64];
    std::snprintf(usd, sizeof usd, "%.2f", cost.usd);
    return "at most " + Grouped(cost.uriSearchCalls) + " uris.search calls, " +
           Grouped(cost.billedCalls) + " of them past the month's free " +
           Grouped(kWebRiskFreeSearchesAMonth) + ": at most USD " + usd;
}

} // namespace tarnwick
