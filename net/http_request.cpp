/*
 * Sends an HTTP request, follows its redirects and returns the body of the 2xx answer; on failure
 * the result is an empty string and the reason stands in the outcome. HttpRequest runs one
 * PerformExchange per hop and judges the head it brings back. The cookie list, the deadline and
 * the outcome are shared by the whole chain, so a cookie set by a redirect can go out with the
 * next hop. HttpStatusFailure and ParseRetryAfter turn what the server says about an error into a
 * bounded text and a bounded wait.
 */
#include "net/http_request.h"

#include "net/curl_exchange.h"
#include "net/request_text.h"
#include "net/response_text.h"
#include "net/transfer_failure.h"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <optional>
#include <rapidjson/document.h>
#include <string>

namespace tarnwick {
namespace {

constexpr const char* kProxyUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko";
// Compared with the depth before a redirect is followed: starting at 0, the redirects met at
// depths 0 to 5 are followed, and one met at depth 6, the seventh request, fails.
constexpr int kMaxRedirectDepth = 5;
// Longest error message taken into a failure text.
constexpr std::size_t kMaxErrorMessageBytes = 200;
// The longest Retry-After honoured; a server cannot park a client for hours.
constexpr std::chrono::seconds kMaxRetryAfter{120};

} // namespace

std::string HttpRequest(const std::string& url, CookieList& cookies, const std::string& method,
                        const char* body, std::uint32_t bodyLength, const char* extraHeaders,
                        const std::string& proxy, int redirectDepth, std::string* finalUrl,
                        const RequestControl* control, RequestOutcome* outcome) {
    RequestOutcome localOutcome;
    RequestOutcome& result = outcome != nullptr ? *outcome : localOutcome;
    result = RequestOutcome{};
    const RequestControl limits = control != nullptr ? *control : RequestControl{};
    const auto started = std::chrono::steady_clock::now();
    // An empty 2xx body also returns "", so a caller can tell the two apart only by the failure
    // text set here.
    const auto fail = [&result](std::string why, bool retryable = false) {
        result.failure = std::move(why);
        result.retryable = retryable;
        return std::string();
    };

    // A redirect repeats the request as a GET without body or extra headers.
    std::string currentUrl = url;
    std::string verb = method.empty() ? "GET" : method;
    std::string proxyList = proxy;
    for (int depth = redirectDepth;; ++depth) {
        // Written before the request goes out, so after a failure it names the address that
        // failed.
        if (finalUrl != nullptr) {
            *finalUrl = currentUrl;
        }
        const RequestTarget target = SplitRequestUrl(currentUrl);
        const std::string headerBlock =
            ComposeHeaderBlock(extraHeaders != nullptr ? extraHeaders : "", verb, cookies);

        RequestContext context;
        context.settings = DefaultContext();
        if (!proxyList.empty()) {
            proxyList = ProxyListForRequest(proxyList, target.secure);
            context.userAgent = kProxyUserAgent;
            context.proxy = ProxyForScheme(proxyList, target.secure);
            // A request with its own proxy list can run on default settings; without a list,
            // missing settings end the call below.
            if (!context.settings) {
                context.settings = std::make_shared<const ContextSettings>();
            }
        }
        if (!context.settings) {
            return fail("network not initialised");
        }
        if (!IsRequestableHost(target.host) || target.port == 0 || target.port > 65535 ||
            !IsRequestMethod(verb)) {
            return fail("not a usable address");
        }
        std::chrono::milliseconds timeLeft{0};
        if (limits.deadline.count() > 0) {
            timeLeft = limits.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started);
            // The deadline covers the whole chain, not each hop: with 10000 ms allowed and 7000 ms
            // spent, this hop gets 3000 ms. Zero must not go on to PerformExchange, which sets no
            // time limit for it.
            if (timeLeft.count() <= 0) {
                return fail("timed out after " + DurationText(limits.deadline), true);
            }
        }

        Exchange exchange =
            PerformExchange(context, target, verb, headerBlock, body, bodyLength, timeLeft, limits);
        // Kept by a libcurl callback, which must not throw through C code; what was gathered up to
        // then is not used.
        if (exchange.error) {
            std::rethrow_exception(exchange.error);
        }
        if (exchange.head.complete) {
            result.status = std::atoi(exchange.head.statusCode.c_str());
            result.contentType = exchange.head.contentType;
            if (!exchange.head.retryAfter.empty()) {
                result.retryAfter = ParseRetryAfter(exchange.head.retryAfter, std::time(nullptr));
            }
        }
        // Callbacks stop a transfer by returning an error to libcurl, so a failed result is
        // expected when the head ended on purpose. A broken transfer counts only for a 2xx answer,
        // whose body must be whole; any other complete head is judged by its status.
        const bool transferFailed = exchange.result != CURLE_OK && !exchange.headEndedOnPurpose;
        if (!exchange.head.complete || (IsSuccess(exchange.head) && transferFailed)) {
            DescribeTransportFailure(exchange, limits.deadline, result);
            return {};
        }
        const char status = StatusClass(exchange.head);
        if (status == '2') {
            CollectSetCookies(exchange.head.setCookies, cookies);
            // Must be read before the body is moved out. A binary body is appended unchanged, so
            // its sizes agree.
            result.zeroBytesDropped = exchange.body.size() != exchange.receivedBodyBytes;
            return std::move(exchange.body);
        }
        if (status != '3') {
            return fail(HttpStatusFailure(result.status, exchange.errorBody),
                        IsRetryableStatus(result.status));
        }
        if (!limits.followRedirects) {
            return fail("unexpected redirect", true);
        }
        // Merged before the Location is checked, so these cookies stay in the caller's list even
        // when the redirect is then refused.
        CollectSetCookies(exchange.head.setCookies, cookies);
        if (exchange.head.location.empty()) {
            return fail("HTTP " + exchange.head.statusCode + " without a usable Location");
        }
        if (depth > kMaxRedirectDepth) {
            return fail("too many redirects");
        }
        const std::string next = ResolveLocation(currentUrl, target, exchange.head.location);
        if (next.empty()) {
            return fail("redirected to an address that is not http or https");
        }
        // Following an https answer to plain http would send what follows, and trust
        // what comes back, without protection.
        if (target.secure && !SplitRequestUrl(next).secure) {
            return fail("redirected from https to http");
        }
        currentUrl = next;
        verb = "GET";
        body = nullptr;
        bodyLength = 0;
        extraHeaders = nullptr;
    }
}

std::string HttpStatusFailure(int status, const std::string& body) {
    std::string text = "HTTP " + std::to_string(status);
    rapidjson::Document document;
    // The iterative parser keeps deeply nested JSON from using up the call stack. A body cut off
    // at the size limit does not parse as an object and leaves just the status.
    document.Parse<rapidjson::kParseIterativeFlag>(body.c_str(), body.size());
    if (document.HasParseError() || !document.IsObject()) {
        return text;
    }
    const auto error = document.FindMember("error");
    if (error == document.MemberEnd() || !error->value.IsObject()) {
        return text;
    }
    const auto message = error->value.FindMember("message");
    if (message == error->value.MemberEnd() || !message->value.IsString() ||
        message->value.GetStringLength() == 0) {
        return text;
    }
    std::string words(
        message->value.GetString(),
        std::min<std::size_t>(message->value.GetStringLength(), kMaxErrorMessageBytes));
    // Keeps the failure text on one line: status 429 with the message "Quota\nexceeded" gives
    // "HTTP 429: Quota exceeded". The cast keeps UTF-8 bytes from 0x80 up from counting as
    // negative and being blanked.
    for (char& c : words) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return text + ": " + words;
}

std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& value, std::time_t now) {
    if (value.empty()) {
        return std::nullopt;
    }
    if (value.find_first_not_of("0123456789") == std::string::npos) {
        // Nine digits fit even a 32-bit long; a longer number would make std::stol throw, so it
        // gets the cap unread. "30" gives 30 seconds, "3600" gives 120.
        if (value.size() > 9) {
            return kMaxRetryAfter;
        }
        return std::min(std::chrono::seconds(std::stol(value)), kMaxRetryAfter);
    }
    // The other form is an HTTP date; curl_getdate returns -1 for text it cannot read.
    const std::time_t when = curl_getdate(value.c_str(), &now);
    if (when < 0) {
        return std::nullopt;
    }
    // A date already past means no wait, not a negative one; a date 45 seconds ahead gives 45.
    const std::time_t wait = when > now ? when - now : 0;
    return std::min(std::chrono::seconds(wait), kMaxRetryAfter);
}

} // namespace tarnwick
