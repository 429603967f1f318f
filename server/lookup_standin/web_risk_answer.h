// The stand-in's answer to Web Risk's uris.search: pure work over bytes, no I/O, safe on
// any thread.
#pragma once

#include "server/lookup_standin/lookup_answer.h"

#include <string_view>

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

// "YYYY-MM-DDTHH:MM:SSZ" of a time in seconds since 1970, in UTC.
std::string Rfc3339Utc(long long seconds);

} // namespace tarnwick
