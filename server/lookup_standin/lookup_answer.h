// The stand-in's answer to one threatMatches:find request body: pure work over bytes,
// no I/O, safe on any thread.
#pragma once

#include "threat_list.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// The most entries one request may carry, as with the real service.
constexpr size_t kMaxThreatEntries = 500;

// URL to the threat types it is listed under, in the order first listed.
class ThreatIndex {
public:
    explicit ThreatIndex(const std::vector<Threat>& threats);
    // Null when the URL is not listed.
    const std::vector<std::string>* TypesOf(const std::string& url) const;

private:
    std::unordered_map<std::string, std::vector<std::string>> m_types;
};

struct LookupAnswer {
    int status = 200;
    std::string body;   // JSON: the matches, or an error in Google's shape
    size_t entries = 0; // threat entries in the request
    size_t matches = 0; // elements of "matches" in the answer
};

// Answers a request body: "{}" when nothing matches, {"matches":[...]} with one element per
// matching entry and requested threat type otherwise, or a 400 error in Google's shape for
// invalid JSON, a malformed request or more than kMaxThreatEntries entries.
//
// An entry matches when its "url" equals a listed URL byte for byte (the real service
// canonicalises URLs first; this one does not), or when it is one of Google's API test URLs
// "http://testsafebrowsing.appspot.com/apiv4/PLATFORM/THREAT_TYPE/URL/" and the request
// names that platform and threat type.
LookupAnswer AnswerThreatMatches(std::string_view body, const ThreatIndex& threats);

// {"error":{"code":CODE,"message":"...","status":"..."}}, properly escaped.
std::string GoogleErrorBody(int code, std::string_view message, std::string_view status);

// The canonical status name and message Google gives with an HTTP error status:
// 429 RESOURCE_EXHAUSTED, 500 INTERNAL, 503 UNAVAILABLE and so on; UNKNOWN for others.
std::string GoogleErrorBodyForStatus(int code);

} // namespace tarnwick
