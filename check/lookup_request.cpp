#include "check/lookup_request.h"

#include "codec/text_util.h"
#include "core/app_state.h"
#include "net/http_request.h"

namespace tarnwick {

std::string LookupUrl(const std::string& host, const std::string& key) {
    return "https://" + host + "/v4/threatMatches:find?key=" + key;
}

std::string PercentEncode(const std::string& text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (IsUnreservedUrlByte(c)) {
            encoded += c;
        } else {
            AppendPercentByte(encoded, c);
        }
    }
    return encoded;
}

std::size_t V5QueryCost(const std::string& url) {
    std::size_t cost = 6; // "urls=" and "&"
    for (const char c : url) {
        cost += IsUnreservedUrlByte(c) ? 1 : 3;
    }
    return cost;
}

std::string V5SearchPath(const std::vector<std::string>& urls, const std::string& key) {
    std::string path = "/v5/urls:search?";
    for (const std::string& url : urls) {
        path += "urls=";
        path += PercentEncode(url);
        path += '&';
    }
    return path + "key=" + key + "&alt=json";
}

std::string SendLookup(const AppState& state, const LookupCall& call, RequestOutcome& outcome) {
    const CheckSettings& check = state.GetSettings().check;
    RequestControl control;
    control.deadline = check.deadline;
    control.maxBodyBytes = check.maxAnswerBytes;
    control.keepGoing = [&state] { return state.KeepRunning(); };
    // The lookup API never redirects; following a 302 or 307 would turn the POST into a
    // GET whose answer judges nothing that was asked.
    control.followRedirects = false;
    // v5 answers may be protobuf; their zero bytes are part of the answer. A JSON reader
    // refuses a zero byte in any case.
    control.binaryBody = true;
    control.connections = call.connections.get();
    CookieList cookies;
    const bool post = call.method == "POST";
    std::string answer = HttpRequest(
        call.url, cookies, call.method, post ? call.body.data() : nullptr,
        static_cast<std::uint32_t>(call.body.size()),
        post ? "Content-Type: application/json\r\n" : nullptr, "", 0, nullptr, &control, &outcome);
    // Only a 200 carries an answer; a 204 or a 206 is not one, and sending again may mend it.
    if (outcome.failure.empty() && outcome.status != 200) {
        outcome.failure = "HTTP " + std::to_string(outcome.status) + " is not a lookup answer";
        outcome.retryable = true;
        return {};
    }
    return answer;
}

} // namespace tarnwick
