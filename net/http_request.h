// The blocking HTTP/HTTPS request routine of the program and the process-wide
// request context that serves every request without a proxy.
#pragma once

#include "net/cookie_list.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick {

class ConnectionPool;

// Process-wide network initialisation (curl_global_init); false means the program must show
// its "sockets initialization failed" message and end. Call once in main before any thread.
// It also ignores SIGPIPE for the process, so that writing to a connection the peer closed
// fails the request instead of ending the program.
bool InitNetworkLayer();

struct InternetOptions {
    std::string extraCaFile;  // PEM of extra trusted CAs, added to the system store
    std::string secondCaFile; // another such PEM (the maker's service's, beside the lookup's)
    std::chrono::milliseconds stallGuard{60000}; // a request that receives nothing this long fails
    std::size_t maxBodyBytes = 64u << 20;        // an answer body longer than this fails
    // Requests share resumable TLS sessions and the DNS cache (off only for comparisons).
    bool shareSessions = true;
    // The proxy of every request that names none of its own: nullopt follows libcurl's
    // environment variables (http_proxy, https_proxy, all_proxy, no_proxy), "" goes
    // direct whatever they say, otherwise the proxy's http://, https:// or socks5h://
    // address.
    std::optional<std::string> proxy;
    std::string proxyCredentials; // "user:password" for that proxy; "" for none
};

// Opens the process-wide default request context (user agent, proxy, options).
// Until it is called, requests without a proxy fail with the empty answer. Requests with a proxy
// share its trust and time limits. Opening it again replaces it for later requests; requests
// under way keep the context they started with.
void OpenDefaultInternetHandle(const InternetOptions& options = {});

// Limits of one call, beside those of its context. Optional.
struct RequestControl {
    // The whole call, redirects included, ends as a failure after this long; 0 sets no limit.
    std::chrono::milliseconds deadline{0};
    // A 2xx body longer than this fails the call ("answer too large"); 0 keeps the context's.
    std::size_t maxBodyBytes = 0;
    // When this turns false, the call ends within about a second with the failure "stopped".
    // Asked between reads from any thread libcurl calls back on; empty never ends the call.
    std::function<bool()> keepGoing;
    // False: a 3xx answer is not followed but fails the call ("unexpected redirect"), for
    // APIs that never redirect, where following would turn a POST into a GET.
    bool followRedirects = true;
    // True: the 2xx body is kept byte for byte, zero bytes included (protobuf answers);
    // false: it is taken as text, each piece up to its first zero byte.
    bool binaryBody = false;
    // When set, the call speaks HTTP/1.1 on a connection from this pool and leaves it open
    // for the pool's next call (connection_pool.h); null: HTTP/1.0 on a connection of its
    // own. The pool must outlive the call.
    ConnectionPool* connections = nullptr;
};

// What became of a call: filled in by HttpRequest whether it succeeded or not.
struct RequestOutcome {
    int status = 0;      // the HTTP status of the last answer; 0 when none came
    std::string failure; // empty on success; otherwise why, in words a user can act on
    // Worth sending again: 429, 500, 502, 503, 504 and transport failures (refused,
    // reset, timed out, cut short), never a refusal like 400, 401 or 403.
    bool retryable = false;
    bool cancelled = false;        // ended through RequestControl::keepGoing
    bool zeroBytesDropped = false; // the 2xx body held zero bytes, so the text is not all of it
    std::optional<std::chrono::seconds> retryAfter; // the answer's Retry-After, when it had one
    std::string contentType;                        // the answer's Content-Type, when it had one
};

// Performs one HTTP or HTTPS exchange and follows up to six redirects itself (as GETs without a
// body), carrying `cookies` through them. Returns the body of the final 2xx answer, or an empty
// string on any failure, including a transfer that did not complete (a body cut short, a reset,
// a stall): a part of an answer is never returned. A redirect from https to http is not followed.
// `proxy` empty uses the default context; otherwise a proxy list such as "HTTP=host:port",
// used for this request and its redirects only. `finalUrl`, if given, receives the URL of the
// last request made. `control` adds limits; `outcome`, if given, receives why the call failed.
// Blocking; safe to call from several threads at once.
std::string HttpRequest(const std::string& url, CookieList& cookies, const std::string& method = "",
                        const char* body = nullptr, std::uint32_t bodyLength = 0,
                        const char* extraHeaders = nullptr, const std::string& proxy = "",
                        int redirectDepth = 0, std::string* finalUrl = nullptr,
                        const RequestControl* control = nullptr, RequestOutcome* outcome = nullptr);

// The words for a failed HTTP status: "HTTP <code>", followed by ": <message>" when the body
// is an error in Google's JSON shape ({"error":{"message":"..."}}). The message is cut to a
// readable length and stripped of control bytes.
std::string HttpStatusFailure(int status, const std::string& body);

// Seconds from a Retry-After value: a number of seconds or an HTTP date (counted from `now`);
// nullopt when the value is neither.
std::optional<std::chrono::seconds> ParseRetryAfter(const std::string& value, std::time_t now);

} // namespace tarnwick
