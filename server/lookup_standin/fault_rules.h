// Injected faults: ways in which the stand-in misbehaves on chosen lookup requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

enum class FaultKind {
    Status,        // answer with an error status in Google's error shape
    Stall,         // read the request, never answer; close the connection on stop or at the bound
    Cut,           // announce the whole answer's Content-Length, send half of it, close
    BadJson,       // answer 200 with a body that is not valid JSON
    Html,          // answer 200 with an HTML page, as a captive portal or proxy would
    ErrorObject,   // answer 200 with an error object in Google's shape instead of matches
    MatchesObject, // answer 200 whose list member is an object, not an array
    DowngradeRedirect, // redirect to the same target over plain http
    SlowDrip,          // send the answer's head, then its body one byte at a time
    // Rewrites of a real v5 local-list answer (answer_faults.h):
    DetailType,      // every full-hash detail gets the threat type `value`
    DetailAttribute, // every full-hash detail gets the attribute `value` as well
    NoDetails,       // every full hash comes with an empty list of details
    ShortHash,       // every full hash loses its last byte (31 bytes)
    NoChecksum,      // every hash list comes without its sha256Checksum
    BadChecksum,     // a computeDiff answer's checksum is replaced by one of zero bytes
};

// A fault applies to the lookup requests numbered in `requests` (1 is the first lookup
// request the stand-in receives) or, when that list is empty, to each request with the
// probability `rate`.
struct FaultRule {
    FaultKind kind = FaultKind::Status;
    int status = 503;                            // the answer's status, for FaultKind::Status
    std::optional<int> retryAfterSeconds;        // a Retry-After header, for FaultKind::Status
    std::chrono::milliseconds dripInterval{200}; // pause between bytes, for FaultKind::SlowDrip
    std::string value; // the type or attribute, for DetailType and DetailAttribute
    std::vector<int> requests;
    double rate = 0.0;
};

struct FaultRuleParse {
    std::optional<FaultRule> rule;
    std::string error; // set when rule is empty
};

// Reads "KIND@WHEN". KIND is one of
//   status=CODE                  CODE from 201 to 599 (below 400: "{}", a 3xx with a Location)
//   status=CODE,retry-after=N    the same with a "Retry-After: N" header, N from 0 to 86400
//   retry-after=N                short for status=429,retry-after=N
//   stall, cut, badjson, html, error-object, matches-object, downgrade-redirect
//   slow-drip or slow-drip=MS    one body byte every MS milliseconds (default 200, 1-60000)
//   detail-type=T, detail-attribute=A    T or A a name or a number (letters, digits, '_')
//   no-details, short-hash, no-checksum, bad-checksum
// WHEN is a comma-separated list of request numbers ("2" or "2,4") or "rate=R" with R from
// 0 to 1. Examples: "status=503@2", "stall@rate=0.1", "cut@2,4", "retry-after=30@1".
FaultRuleParse ParseFaultRule(std::string_view spec);

std::string_view FaultKindName(FaultKind kind);

// Whether rule number `ruleIndex` applies to request `requestNumber`. A rate decision
// depends only on the seed, the rule's index and the request number, so a run with the
// same seed faults the same request numbers whatever the order in which threads serve them.
bool FaultApplies(const FaultRule& rule, size_t ruleIndex, int requestNumber, uint64_t seed);

// One whole HTTP answer, apart from how its body is delivered.
struct StandinReply {
    int status = 200;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers; // besides Content-Type/-Length
    std::string body;
};

// Which lookup API a request came in on; some faults are shaped after its answer.
// HashList covers both hashList/{name} and hashLists:batchGet; HashSearch is hashes:search.
// ComputeDiff and WebRiskHashSearch are Web Risk's threatLists:computeDiff and hashes:search.
enum class LookupApi { V4, V5, HashList, HashSearch, UriSearch, ComputeDiff, WebRiskHashSearch };

// The answer sent in place of `real` when `rule` applies. Kinds that change only how the
// body travels (stall, cut, slow-drip) return `real` unchanged; the transport carries
// those out. `plainHttpUrl` is the Location of a downgrade redirect. A protobuf answer
// (alt=proto) gets its broken forms in protobuf: badjson makes it an invalid message, and
// matches-object gives the first field of its one list element the wrong wire type.
StandinReply ApplyFault(const FaultRule& rule, StandinReply real, LookupApi api,
                        const std::string& plainHttpUrl);

// "http://HOST:PORT" + target, with an IPv6 host in brackets: where a downgrade redirect
// points, the same listener without TLS.
std::string PlainHttpUrl(const std::string& host, int port, const std::string& target);

} // namespace tarnwick
