// The envelope in which the program talks to the maker's service: the signed
// request body and its reading on the service's side, and the action answer as
// the service writes it and the program reads it. Pure functions over byte
// strings: no I/O, safe on any thread, never throwing for bad input.
#pragma once

#include "protocol/service_protocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarnwick {

// "user=<identity>\r\n" when the identity is not empty, then "action=<action>\r\n"
// when the action is not empty. Values go in unchanged. Both empty gives "".
std::string ServiceBodyText(const std::string& userIdentity, const std::string& action);

// The body followed by 3 - (n mod 3) spaces: always one to three, so the padded
// length is a multiple of three and its Base64 form carries no "=".
std::string PadServiceText(const std::string& bodyText);

// The request body sent to the service: the ten-character signature prefix followed
// by the Base64 of the padded body. "" for an empty body (nothing is to be sent), and
// "" when no prefix can be formed (a position outside the digest).
std::string BuildServicePayload(const std::string& bodyText, const std::array<int, 10>& positions);

// Length of the signature prefix at the head of a payload.
inline constexpr std::size_t kSignatureLength = 10;

// The padded body text inside a payload whose prefix matches its signature with
// `positions`; why not otherwise.
struct OpenedPayload {
    std::optional<std::string> text; // set when the payload is genuine and decodes
    int status = 400;                // 403 for a wrong signature, else 400
    std::string refusal;             // why there is no text
};
OpenedPayload OpenServicePayload(const std::string& payload, const std::array<int, 10>& positions);

// The name=value lines of a decoded request text: each line ends in "\r\n", its name
// (before the first "=") is not empty, and a name occurs once. Spaces after the last
// line are the envelope's padding. Anything else gives no result.
std::optional<std::map<std::string, std::string>> ParseServiceFields(const std::string& text);

// The optional Web Risk lines of the answer; each is written only when set.
struct WebRiskAnswerLines {
    int callsPerMinute = 0;                     // "calls_per_minute=N" when above 0
    bool extendedCoverage = false;              // "extended_coverage=1" when true
    std::optional<std::int64_t> callsThisMonth; // "calls_this_month=N" when set
    std::int64_t maxCalls = 0;                  // "max_calls=N" when above 0
};

// The whole answer to get_request_format, markers included: the key, threads and api
// lines, the Web Risk lines that are set, then the request format between its markers.
std::string FormatAnswerText(const std::string& lookupKey, int checkThreads,
                             const std::string& lookupApi, const std::string& requestFormat,
                             const WebRiskAnswerLines& webRisk = {});

// The text after the first `begin` (and after the first `middle` past it, when `middle`
// is not empty) up to the first `end` that follows. "" when a marker is missing.
std::string TextBetween(const std::string& text, const std::string& begin,
                        const std::string& middle, const std::string& end);

// The value after the first "<name>=" anywhere in the text, up to the next "\r\n" or the
// end of the text; not trimmed. "" when "<name>=" does not occur.
std::string FieldValue(const std::string& text, const std::string& name);

// The answer to `action`: the text between "[<action>OK]" and "[/<action>OK]".
std::string ActionAnswer(const std::string& response, const std::string& action);

// The request format of a get_request_format answer: the text between its markers.
std::string RequestFormatOf(const std::string& okBlock);

// How the maker's service wants lookups made, from the name=value lines of its answer
// outside the [format] block.
struct LookupPlan {
    int checkThreads = kMinCheckThreads; // "threads=N" with N in the allowed range; else 1
    // kLookupApiV4, kLookupApiV5, kLookupApiV5Local or kLookupApiWebRisk as "api=" names
    // it; no line keeps v4
    std::string api = kLookupApiV4;
    std::string unknownApi; // any other api= value, kept for a note
    // "calls_per_minute=N" with N from 1 to 1,000,000; 0 when absent or not such a number.
    int callsPerMinute = 0;
    bool extendedCoverage = false; // "extended_coverage=1" (or "true", "yes")
    // "calls_this_month=N", 0 to kMaxCallCount; unset when absent.
    std::optional<std::int64_t> callsThisMonth;
    // "max_calls=N", 1 to kMaxCallCount; 0 when absent (no cap).
    std::int64_t maxCalls = 0;
    // Why a calls_this_month or max_calls line was refused ("" when none was): a bill or a
    // cap the program cannot read must not become no bill and no cap.
    std::string problem;
};
LookupPlan ReadLookupPlan(const std::string& okBlock);

} // namespace tarnwick
