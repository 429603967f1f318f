// Google Web Risk's uris.search: the request path of one URI and the reading of its
// answer. Pure functions; any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// The threat type asked only when the maker or the user turns it on.
inline constexpr char kExtendedCoverageType[] = "SOCIAL_ENGINEERING_EXTENDED_COVERAGE";
// The note a row gets when that type is among its threats.
inline constexpr char kExtendedCoverageNote[] = "extended coverage";

// "/v1/uris:search?uri=U&threatTypes=MALWARE&threatTypes=SOCIAL_ENGINEERING&threatTypes=
// UNWANTED_SOFTWARE[&threatTypes=SOCIAL_ENGINEERING_EXTENDED_COVERAGE]&key=K", the URI
// percent-encoded as a query value, the key unchanged.
std::string UriSearchPath(const std::string& uri, const std::string& key, bool extendedCoverage);

// A well-formed answer: `statuses` empty when the URI is not listed, else the row's
// statuses (each once, "Unknown Threat" for a type left unnamed or empty).
struct UriSearchVerdict {
    std::vector<std::string> statuses;
    bool extendedCoverage = false; // SOCIAL_ENGINEERING_EXTENDED_COVERAGE is among them
};

// Reads a uris.search answer: a JSON object whose only member is an optional "threat",
// an object whose only members are an optional array of strings "threatTypes" and an
// optional string "expireTime". A "threat" present always means a listed URI, even with
// no types (then "Unknown Threat"), and "THREAT_TYPE_UNSPECIFIED" reads as one too.
// Anything else (another member, a repeated one, a wrong type, not JSON, a cut answer, an
// error object) gives nullopt: such an answer judges nothing.
std::optional<UriSearchVerdict> ParseUriSearchAnswer(const std::string& answer);

} // namespace tarnwick
