// The Safe Browsing request of one batch: the request format with the batch's
// URL entries in place of "#url_list#", POSTed to threatMatches:find.
#pragma once

#include "net/connection_pool.h"
#include "net/http_request.h"
#include "protocol/lookup_body.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

class AppState;

// "https://" + host + "/v4/threatMatches:find?key=" + key, the key unchanged.
std::string LookupUrl(const std::string& host, const std::string& key);

// The v4 lookup: at most this many URLs a request.
inline constexpr int kBatchSize = 500;

// The v5 lookup: at most this many URLs, and this many bytes of "urls=" parameters, a
// request (a longer single URL goes alone).
inline constexpr int kV5MaxUrls = 50;
inline constexpr std::size_t kV5MaxQueryBytes = 8192;

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as %XX (capital hex digits).
std::string PercentEncode(const std::string& text);

// What one URL adds to a v5 query: "urls=" + its encoded form + "&".
std::size_t V5QueryCost(const std::string& url);

// "/v5/urls:search?urls=U1&urls=U2...&key=K&alt=json", each URL percent-encoded as a
// query value, the key unchanged.
std::string V5SearchPath(const std::vector<std::string>& urls, const std::string& key);

// One lookup as it goes out: v4 POSTs the body, v5 GETs the URL with no body.
struct LookupCall {
    std::string url;
    std::string method;
    std::string body;
    // When set, called before each attempt once the shared back-off lets it go (a mode's
    // quota waits here); false ends the call as stopped.
    std::function<bool()> beforeEachAttempt = {};
    // When set, the call goes out on a kept-open connection of this pool (HTTP/1.1
    // keep-alive): the APIs asked once a URL or a prefix, thousands of times a run.
    std::shared_ptr<ConnectionPool> connections = {};
};

// Sends the call and returns the answer of a 200 reply, or "" on any failure (another
// status, a redirect, a damaged transfer), with the reason in `outcome`. The call is bounded by the
// engine's deadline and answer size, and ends within about a second once the run stops.
std::string SendLookup(const AppState& state, const LookupCall& call, RequestOutcome& outcome);

} // namespace tarnwick
