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
inline constexpr char kProtobufContentType[] = "application/x-protobuf";

// The most entries one request may carry, as with the real service.
constexpr size_t kMaxThreatEntries = 500;
// The most "urls" one urls:search request may carry, as with the real service.
constexpr size_t kMaxSearchUrls = 50;

// URL to the threat types it is listed under, in the order first listed; and the same for
// each listed entry's full expression ("host/path[?query]").
class ThreatIndex {
public:
    explicit ThreatIndex(const std::vector<Threat>& threats);
    // Null when the URL is not listed.
    const std::vector<std::string>* TypesOf(const std::string& url) const;
    // Null when no listed entry has this full expression.
    const std::vector<std::string>* TypesOfExpression(const std::string& expression) const;

private:
    std::unordered_map<std::string, std::vector<std::string>> m_types;
    std::unordered_map<std::string, std::vector<std::string>> m_expressionTypes;
};

struct LookupAnswer {
    int status = 200;
    std::string body;   // the matches, or an error in Google's shape (always JSON)
    size_t entries = 0; // threat entries, URLs, prefixes or lists asked for
    size_t matches = 0; // elements of the answer's list
    std::string contentType = kJsonContentType;
};

// How urls:search matches a sent URL. Exact: its bytes against the listed entries, and
// the answer names it as sent. Expressions: its canonical expressions against the listed
// entries' expressions, and the answer names each expression that matched
// ("evil.example/" for "http://a.evil.example/x.html"), as Google's service may.
enum class UrlMatching { Exact, Expressions };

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

struct QueryParameter {
    std::string name;
    std::string value;
};

// The decoded name=value pairs of a raw query string (without '?'), in order, repeats
// kept, empty pairs skipped; nullopt when an escape is malformed.
std::optional<std::vector<QueryParameter>> ParseQuery(std::string_view rawQuery);

// The 400 answers that every v5 query shares: a malformed escape, and a parameter the
// endpoint does not know (as the real service does, which also catches a misspelt name).
LookupAnswer BadEscapeAnswer();
LookupAnswer UnknownParameterAnswer(std::string_view name);
// A 400 INVALID_ARGUMENT with this message.
LookupAnswer InvalidArgumentAnswer(std::string_view message);

// A whole v5 "GET /v5/urls:search" request, from its raw query string (without '?'):
// parameters "urls" (1 to kMaxSearchUrls, repeatable), "key" and optionally "alt=json".
// Answers "{}" when nothing matches, otherwise
// {"threats":[{"url":U,"threatTypes":[...]}],"cacheDuration":"300s"} with one element per
// distinct listed URL, carrying every type it is listed under. URLs match the list byte for
// byte after percent-decoding, as with v4, unless `matching` asks for expressions.
// Errors in Google's shape: 400 for a malformed escape, an unknown parameter, alt other
// than json, no urls or too many, plus the key check's 400 and 403.
LookupAnswer AnswerUrlsSearch(std::string_view rawQuery, std::string_view acceptedKey,
                              const ThreatIndex& threats,
                              UrlMatching matching = UrlMatching::Exact);

// {"error":{"code":CODE,"message":"...","status":"..."}}, properly escaped.
std::string GoogleErrorBody(int code, std::string_view message, std::string_view status);

// The canonical status name and message Google gives with an HTTP error status:
// 429 RESOURCE_EXHAUSTED, 500 INTERNAL, 503 UNAVAILABLE and so on; UNKNOWN for others.
std::string GoogleErrorBodyForStatus(int code);

} // namespace tarnwick
