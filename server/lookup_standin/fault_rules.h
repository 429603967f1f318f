// Injected faults: ways in which the stand-in misbehaves on chosen lookup requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class FaultKind {
    Status,  // answer with an error status in Google's error shape
    Stall,   // read the request, never answer; close the connection on stop or at the bound
    Cut,     // announce the whole answer's Content-Length, send half of it, close
    BadJson, // answer 200 with a body that is not valid JSON
};

// A fault applies to the lookup requests numbered in `requests` (1 is the first lookup
// request the stand-in receives) or, when that list is empty, to each request with the
// probability `rate`.
struct FaultRule {
    FaultKind kind = FaultKind::Status;
    int status = 503; // the answer's status, for FaultKind::Status
    std::vector<int> requests;
    double rate = 0.0;
};

struct FaultRuleParse {
    std::optional<FaultRule> rule;
    std::string error; // set when rule is empty
};

// Reads "KIND@WHEN": KIND is status=CODE (400-599), stall, cut or badjson; WHEN is a
// comma-separated list of request numbers ("2" or "2,4") or "rate=R" with R from 0 to 1.
// Examples: "status=503@2", "stall@rate=0.1", "cut@2,4", "badjson@3".
FaultRuleParse ParseFaultRule(std::string_view spec);

std::string_view FaultKindName(FaultKind kind);

// Whether rule number `ruleIndex` applies to request `requestNumber`. A rate decision
// depends only on the seed, the rule's index and the request number, so a run with the
// same seed faults the same request numbers whatever the order in which threads serve them.
bool FaultApplies(const FaultRule& rule, size_t ruleIndex, int requestNumber, uint64_t seed);

} // namespace tarnwick
