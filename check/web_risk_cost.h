// What a Web Risk run costs at most, from Google's published prices: uris.search is free
// for the first 100,000 calls a month, then USD 0.50 a thousand. Pure; any thread.
#pragma once

#include "core/settings.h"

#include <cstdint>
#include <string>

namespace tarnwick {

inline constexpr std::int64_t kWebRiskFreeSearchesAMonth = 100000;
inline constexpr double kWebRiskUsdPerThousandSearches = 0.50;

struct RunCost {
    std::int64_t uriSearchCalls = 0; // at most: one a URL
    std::int64_t billedCalls = 0;    // of those, past the month's free allowance
    double usd = 0.0;
};

// The most a run over `urls` URLs costs with `api`, when the project made
// `callsThisMonth` uris.search calls before it (0 when not known). Safe Browsing's APIs
// are free: every figure is then 0.
RunCost EstimatedCost(SafeBrowsingApi api, std::int64_t urls, std::int64_t callsThisMonth);

// "at most 250,000 uris.search calls, 150,000 of them billed: at most USD 75.00", or ""
// for a free API.
std::string CostText(const RunCost& cost);

} // namespace tarnwick
