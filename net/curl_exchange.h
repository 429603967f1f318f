// One HTTP exchange on a libcurl easy handle, its own or one lent by a connection
// pool: the handle's set-up (headers, proxy, trust, limits), the callbacks that read the
// answer's head and body and watch for stalls and cancellation, and what they gathered.
// Redirects, cookies and the meaning of the answer are HttpRequest's.
#pragma once

#include "net/request_context.h"
#include "net/request_text.h"
#include "net/response_text.h"

#include <chrono>
#include <cstdint>
#include <curl/curl.h>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

constexpr const char* kDefaultUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64; rv:47.0) Gecko/20100101 Firefox/47.0";
constexpr long kConnectTimeoutMs = 10000;

// Everything the callbacks of one exchange see. Callbacks never throw into
// libcurl: an exception is kept here and thrown again once libcurl returned.
struct Exchange {
    ResponseHead head;
    std::string body;      // of a 2xx answer
    std::string errorBody; // of any other answer, the first kMaxErrorBodyBytes
    std::size_t receivedBodyBytes = 0;
    std::size_t maxBodyBytes = 0;
    bool binaryBody = false;
    bool bodyTooLong = false;
    bool headEndedOnPurpose = false; // a redirect's head was all that was wanted
    bool connected = false;
    bool stalled = false;
    bool cancelled = false;
    const std::function<bool()>* keepGoing = nullptr;
    curl_off_t uploaded = 0;
    std::chrono::milliseconds stallGuard{0};
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    CURLcode result = CURLE_OK;
    long osErrno = 0;
    long proxyStatus = 0;                 // the proxy's answer to CONNECT, 0 when none was asked
    char errorText[CURL_ERROR_SIZE] = {}; // libcurl's own words for a failure
    std::exception_ptr error;
};

inline bool IsSuccess(const ResponseHead& head) {
    return StatusClass(head) == '2';
}

struct RequestContext {
    std::shared_ptr<const ContextSettings> settings;
    const char* userAgent = kDefaultUserAgent;
    std::optional<std::string> proxy; // nullopt: system settings; "": direct
};

// One exchange on its own easy handle (HTTP/1.0, released before this returns, so a
// redirect chain never holds two connections), or on a handle lent by
// control.connections (HTTP/1.1, its connection left open for the pool's next call).
Exchange PerformExchange(const RequestContext& context, const RequestTarget& target,
                         const std::string& method, const std::string& headerBlock,
                         const char* body, std::uint32_t bodyLength,
                         std::chrono::milliseconds timeLeft, const RequestControl& control);

} // namespace tarnwick
