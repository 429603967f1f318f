/*
 * Picks one small request for the chosen API, sends it, and turns the outcome into a sentence the
 * user can act on. TestLookupConnection builds the URL, and for the v4 API a JSON body too, then
 * blocks in HttpRequest under a short deadline. It hands the outcome and a yes or no on the
 * answer's shape to DescribeConnectionOutcome, which does no I/O. That function recognises network
 * failures by their wording, so the texts it compares with must stay in step with those the
 * request code sets.
 */
#include "check/connection_test.h"

#include "check/local_lists.h"
#include "check/lookup_request.h"
#include "check/uri_search_answer.h"
#include "check/web_risk_lists.h"
#include "hashlist/threat_lists.h"

#include <rapidjson/document.h>

namespace tarnwick {
namespace {

// A page Google keeps for tests of Safe Browsing clients; any answer about it will do.
constexpr char kHarmlessUrl[] = "https://testsafebrowsing.appspot.com/";
// The test lookup gives up after this long: the user is waiting for it.
constexpr std::chrono::seconds kTestDeadline{20};

// Searching backwards from position 0 can match only at the very start, so a long text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The server's own words after "HTTP 400: ", when the failure text carries them.
std::string ServerWords(const std::string& failure) {
    // Cuts at the first ": ", so "HTTP 400: bad key: x" gives " (bad key: x)". Without that
    // separator the result is empty and the caller's sentence closes without a bracket.
    const std::size_t colon = failure.find(": ");
    return colon == std::string::npos ? std::string() : " (" + failure.substr(colon + 2) + ")";
}

// Tests the shape only: an empty body, broken JSON or a top-level array fails, while an object
// passes whatever its fields are.
bool IsJsonObject(const std::string& body) {
    rapidjson::Document document;
    document.Parse(body.data(), body.size());
    return !document.HasParseError() && document.IsObject();
}

} // namespace

ConnectionReport DescribeConnectionOutcome(const std::string& host, const RequestOutcome& outcome,
                                           bool answerReadable) {
    const std::string& failure = outcome.failure;
    if (outcome.status == 200 && failure.empty()) {
        if (!answerReadable) {
            return {false, host + " answered, but not as the Safe Browsing API does: check the "
                                  "Safe Browsing address."};
        }
        return {true, "OK: " + host + " answered the test lookup and took the key."};
    }
    // The status decides before the failure text does: the text is matched only further down, once
    // the status is known to be 0.
    switch (outcome.status) {
    case 400:
    case 401:
        return {false, "The key was refused (HTTP " + std::to_string(outcome.status) +
                           "): check the API key file" + ServerWords(failure) + "."};
    case 403:
        return {false, "The key was refused (HTTP 403): the Safe Browsing API is not enabled "
                       "for this key's project, or the key may not use it" +
                           ServerWords(failure) + "."};
    case 404:
        return {false, host + " has no Safe Browsing API (HTTP 404): check the Safe Browsing "
                              "address."};
    case 429:
        return {false, "The key's quota is used up (HTTP 429): try again later or raise the "
                       "quota in the Google Cloud console."};
    default:
        break;
    }
    if (outcome.status >= 500) {
        return {false, host + " had a fault (HTTP " + std::to_string(outcome.status) +
                           "): try again later."};
    }
    // A 200 that carries a failure text ends here too, since the success branch wants that text
    // empty.
    if (outcome.status != 0) {
        return {false, host + " answered HTTP " + std::to_string(outcome.status) +
                           ", which is not a lookup answer" + ServerWords(failure) + "."};
    }
    if (StartsWith(failure, "TLS")) {
        return {false, "TLS problem with " + host + ": " + failure.substr(failure.find(':') + 2) +
                           ". Check the CA file, or that the address is the right one."};
    }
    // The first three texts must match whole, while a timeout is matched by its start, so words
    // after it do not matter.
    if (failure == "host not found" || failure == "connection refused" ||
        failure == "could not connect" || StartsWith(failure, "timed out")) {
        return {false, "Host unreachable: " + host + " (" + failure + ")."};
    }
    return {false, "The test lookup at " + host + " failed: " + failure + "."};
}

ConnectionReport TestLookupConnection(const Settings& settings) {
    const std::string& host = settings.safeBrowsingHost;
    if (settings.apiKey.empty()) {
        return {false, "No API key: name your key file first."};
    }
    std::string url;
    std::string method = "GET";
    std::string body;
    // Settings with no API chosen are tested as v4. Only that case switches to POST and fills the
    // body; the others stay a GET.
    switch (settings.api.value_or(SafeBrowsingApi::V4)) {
    case SafeBrowsingApi::V4:
        url = LookupUrl(host, settings.apiKey);
        method = "POST";
        body = R"({"client":{"clientId":"Tarnwick","clientVersion":"1.0"},)"
               R"("threatInfo":{"threatTypes":["MALWARE"],"platformTypes":["ANY_PLATFORM"],)"
               R"("threatEntryTypes":["URL"],"threatEntries":[{"url":")" +
               std::string(kHarmlessUrl) + R"("}]}})";
        break;
    case SafeBrowsingApi::V5:
        url = "https://" + host + V5SearchPath({kHarmlessUrl}, settings.apiKey);
        break;
    case SafeBrowsingApi::WebRisk:
        url = "https://" + host + UriSearchPath(kHarmlessUrl, settings.apiKey, false);
        break;
    case SafeBrowsingApi::WebRiskLocal:
        url = "https://" + host +
              ComputeDiffPath(hashlist::kWebRiskLists[0].threatType, "", settings.apiKey);
        break;
    case SafeBrowsingApi::V5Local:
        url = "https://" + host +
              BatchGetPath({{std::string(hashlist::kThreatLists[0].name), ""}}, settings.apiKey);
        break;
    }
    RequestControl control;
    control.deadline = kTestDeadline;
    // Keeps the outcome about the configured host itself, not about another address it points to.
    control.followRedirects = false;
    CookieList cookies;
    RequestOutcome outcome;
    // For a GET the body and its header go in as null, with size 0 because the body was never
    // filled.
    const bool post = method == "POST";
    const std::string answer = HttpRequest(
        url, cookies, method, post ? body.data() : nullptr, static_cast<std::uint32_t>(body.size()),
        post ? "Content-Type: application/json\r\n" : nullptr, "", 0, nullptr, &control, &outcome);
    return DescribeConnectionOutcome(host, outcome, IsJsonObject(answer));
}

} // namespace tarnwick
