// The blocking HTTP/HTTPS request routine of the program and the process-wide
// request context that serves every request without a proxy.
#pragma once

#include "net/cookie_list.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

// Process-wide network initialisation (curl_global_init); false means the program must show
// its "sockets initialization failed" message and end. Call once in main before any thread.
// It also ignores SIGPIPE for the process, so that writing to a connection the peer closed
// fails the request instead of ending the program.
bool InitNetworkLayer();

struct InternetOptions {
    std::string extraCaFile; // PEM of extra trusted CAs, added to the system store
    std::chrono::milliseconds stallGuard{60000}; // a request that receives nothing this long fails
    std::size_t maxBodyBytes = 64u << 20;        // an answer body longer than this fails
};

// Opens the process-wide default request context (user agent, system proxy settings, options).
// Until it is called, requests without a proxy fail with the empty answer. Requests with a proxy
// share its trust and time limits. Opening it again replaces it for later requests; requests
// under way keep the context they started with.
void OpenDefaultInternetHandle(const InternetOptions& options = {});

// Performs one HTTP or HTTPS exchange and follows up to six redirects itself (as GETs without a
// body), carrying `cookies` through them. Returns the body of the final 2xx answer, or an empty
// string on any failure; a read error in the middle of a body gives the part read so far.
// `proxy` empty uses the default context; otherwise a proxy list such as "HTTP=host:port",
// used for this request and its redirects only. `finalUrl`, if given, receives the URL of the
// last request made. Blocking; safe to call from several threads at once.
std::string HttpRequest(const std::string& url, CookieList& cookies, const std::string& method = "",
                        const char* body = nullptr, std::uint32_t bodyLength = 0,
                        const char* extraHeaders = nullptr, const std::string& proxy = "",
                        int redirectDepth = 0, std::string* finalUrl = nullptr);

} // namespace tarnwick
