// The service's answer to one request body, as pure functions: no I/O, no state,
// safe on any thread. The HTTP side is service_server.h.
#pragma once

#include "protocol/service_envelope.h"
#include "protocol/service_protocol.h"

#include <array>
#include <string>

namespace tarnwick {

// How many workers the program is told to run unless the maker says otherwise.
inline constexpr int kDefaultCheckThreads = 4;

// What the service hands out, loaded once at start-up.
struct ServiceContent {
    std::string lookupKey;           // the Safe Browsing API key; goes only into a signed answer
    std::string requestFormat;       // the threatMatches:find template with "#url_list#"
    std::array<int, 10> positions{}; // signature positions shared with the program
    int checkThreads = kDefaultCheckThreads; // kMinCheckThreads to kMaxCheckThreads
    std::string lookupApi = kLookupApiV4;    // kLookupApiV4, kLookupApiV5 or kLookupApiV5Local
    WebRiskAnswerLines webRisk{};            // the Web Risk lines the answer carries
};

struct ServiceReply {
    int status = 400;
    std::string body;         // the whole answer; on refusal a short text without markers
    std::string actionForLog; // a known action name, "-" when none was read, "?" when unknown
};

// Checks the signature prefix, decodes the Base64 and answers the action. A refusal
// never carries the lookup key or any action marker.
ServiceReply AnswerServicePayload(const std::string& payload, const ServiceContent& content);

} // namespace tarnwick
