// The stand-in's answer to Web Risk's uris.search: pure work over bytes, no I/O, safe on
// any thread.
#pragma once

#include "server/lookup_standin/lookup_answer.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick {

// A whole "GET /v1/uris:search" request, from its raw query string (without '?'):
// parameters "uri" (exactly one), "threatTypes" (one or more of MALWARE,
// SOCIAL_ENGINEERING, UNWANTED_SOFTWARE and SOCIAL_ENGINEERING_EXTENDED_COVERAGE) and
// "key". The URI matches when it, or one of its canonical expressions, is listed under a
// type asked for. Answers "{}" when nothing matches, otherwise
// {"threat":{"threatTypes":[...],"expireTime":"..."}} with every type asked for that it is
// listed under, expiring 300 s after `nowSeconds` (seconds since 1970). Errors in Google's
// shape: 400 for a malformed escape, an unknown parameter, no uri or more than one, no
// threat type or an unknown one, plus the key check's 400 and 403.
LookupAnswer AnswerUrisSearch(std::string_view rawQuery, std::string_view acceptedKey,
                              const ThreatIndex& threats, long long nowSeconds);

// The parameters of a Web Risk search request.
struct WebRiskSearchQuery {
    std::vector<std::string> values;      // every `valueName` parameter, in order
    std::vector<std::string> threatTypes; // every "threatTypes" parameter, in order
};

// Reads a Web Risk search's raw query (without '?'): `valueName` and "threatTypes"
// parameters and "key", which must pass the key check against `acceptedKey`. When
// `refuseType` is set, each threat type is handed to it as it is read, and an answer it
// gives refuses the request there. Gives the answer that refuses the request for a
// malformed escape, an unknown parameter, a refused type or the key check.
std::variant<WebRiskSearchQuery, LookupAnswer> ReadWebRiskSearchQuery(
    std::string_view rawQuery, std::string_view valueName, std::string_view acceptedKey,
    const std::function<std::optional<LookupAnswer>(const std::string& type)>& refuseType);

// "YYYY-MM-DDTHH:MM:SSZ" of a time in seconds since 1970, in UTC.
std::string Rfc3339Utc(long long seconds);

} // namespace tarnwick
