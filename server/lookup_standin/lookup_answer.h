// The stand-in's answers to lookup requests, v4 threatMatches:find and v5 urls:search:
// pure work over bytes, no I/O, safe on any thread.
#pragma once

#include "server/lookup_standin/threat_list.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

inline constexpr char kJsonContentType[] = "application/json; charset=UTF-8";

// The most entries one request may carry, as with the real service.
constexpr size_t kMaxThreatEntries = 500;
// The most "urls" one urls:search request may carry, as with the real service.
constexpr size_t kMaxSearchUrls = 50;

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

// The key check in front of both APIs: 403 PERMISSION_DENIED when the request has no "key"
// (key is null), 400 INVALID_ARGUMENT when it is not `accepted`, nothing when it is.
std::optional<LookupAnswer> CheckApiKey(const std::string* key, std::string_view accepted);

// A whole v4 request: the key check, then AnswerThreatMatches.
LookupAnswer AnswerFindRequest(const std::string* key, std::string_view body,
                               std::string_view acceptedKey, const ThreatIndex& threats);

// Decodes the %XX escapes of a query name or value; '+' stays '+', as the v5 API reads it.
// Empty when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text);

// A whole v5 "GET /v5/urls:search" request, from its raw query string (without '?'):
// parameters "urls" (1 to kMaxSearchUrls, repeatable), "key" and optionally "alt=json".
// Answers "{}" when nothing matches, otherwise
// {"threats":[{"url":U,"threatTypes":[...]}],"cacheDuration":"300s"} with one element per
// distinct listed URL, carrying every type it is listed under. URLs match the list byte for
// byte after percent-decoding, as with v4 (the real service canonicalises them first).
// Errors in Google's shape: 400 for a malformed escape, an unknown parameter, alt other
// than json, no urls or too many, plus the key check's 400 and 403.
LookupAnswer AnswerUrlsSearch(std::string_view rawQuery, std::string_view acceptedKey,
                              const ThreatIndex& threats);

// {"error":{"code":CODE,"message":"...","status":"..."}}, properly escaped.
std::string GoogleErrorBody(int code, std::string_view message, std::string_view status);

// The canonical status name and message Google gives with an HTTP error status:
// 429 RESOURCE_EXHAUSTED, 500 INTERNAL, 503 UNAVAILABLE and so on; UNKNOWN for others.
std::string GoogleErrorBodyForStatus(int code);

} // namespace tarnwick
