// The service's answer to one request body, as pure functions: no I/O, no state,
// safe on any thread. The HTTP side is service_server.h.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

namespace tarnwick {

inline constexpr char kServicePath[] = "/Tarnwick/main.php";
inline constexpr char kGetRequestFormat[] = "get_request_format";
// Lines of the get_request_format answer after the key: how many checks the program runs at
// once, and which Lookup API version it speaks.
inline constexpr char kThreadsField[] = "threads";
inline constexpr char kApiField[] = "api";
inline constexpr char kLookupApiV4[] = "v4";
inline constexpr char kLookupApiV5[] = "v5";

inline constexpr int kMinCheckThreads = 1;
inline constexpr int kMaxCheckThreads = 16;
inline constexpr int kDefaultCheckThreads = 4;

// What the service hands out, loaded once at start-up.
struct ServiceContent {
    std::string lookupKey;           // the Safe Browsing API key; goes only into a signed answer
    std::string requestFormat;       // the threatMatches:find template with "#url_list#"
    std::array<int, 10> positions{}; // signature positions shared with the program
    int checkThreads = kDefaultCheckThreads; // kMinCheckThreads to kMaxCheckThreads
    std::string lookupApi = kLookupApiV4;    // kLookupApiV4 or kLookupApiV5
};

struct ServiceReply {
    int status = 400;
    std::string body;         // the whole answer; on refusal a short text without markers
    std::string actionForLog; // a known action name, "-" when none was read, "?" when unknown
};

// The name=value lines of a decoded request text: each line ends in "\r\n", its name
// (before the first "=") is not empty, and a name occurs once. Spaces after the last
// line are the envelope's padding. Anything else gives no result.
std::optional<std::map<std::string, std::string>> ParseServiceFields(const std::string& text);

// Checks the signature prefix, decodes the Base64 and answers the action. A refusal
// never carries the lookup key or any action marker.
ServiceReply AnswerServicePayload(const std::string& payload, const ServiceContent& content);

} // namespace tarnwick
