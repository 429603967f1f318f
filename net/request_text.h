// Pure text work of HttpRequest on the request side: splitting the URL,
// composing the header block, resolving a Location and reading a proxy list.
// No I/O and no globals: safe on any thread.
#pragma once

#include "net/cookie_list.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

// Where one request goes, as SplitRequestUrl reads it from the URL.
struct RequestTarget {
    bool secure = false;     // the URL began with "https://"
    std::string host;        // may be empty or malformed; checked before connecting
    std::uint32_t port = 80; // as written; values above 65535 are kept so they can be refused
    std::string path = "/";  // from the first "/" on, query included
};

// Splits an absolute URL. "http://" and then "https://" are recognised in any
// letter case; a URL with neither is plain HTTP. The first "/" after the
// scheme starts the path; the leading digits after the first ":" of the host
// part give the port (none give 0).
RequestTarget SplitRequestUrl(const std::string& url);

// True for a host name made only of letters, digits, ".", "-" and "_": the
// only hosts a request is made to.
bool IsRequestableHost(const std::string& host);

// The header block of a request: the caller's extra headers, then for a POST
// (any letter case) without "Content-Type:" the form content type, then the
// cookie line. A line end is put between parts only where one is missing, and
// the last line of the caller's headers is left as given.
std::string ComposeHeaderBlock(const std::string& extraHeaders, const std::string& method,
                               const CookieList& cookies);

// The non-empty lines of a header block; any run of CR and LF bytes ends a
// line, so no line can carry a line break onto the wire.
std::vector<std::string> SplitHeaderLines(const std::string& block);

// The URL handed to libcurl for a target with a requestable host: scheme, host,
// port and path, with blanks and control bytes of the path percent-encoded
// (libcurl refuses them raw) and every other byte as given.
std::string WireUrl(const RequestTarget& target);

// True when the method is a plain HTTP token that can stand in a request line.
bool IsRequestMethod(const std::string& method);

// The URL of the follow-up request for a Location value, or an empty string
// when it must not be followed (a "://" Location of another scheme than http
// or https). `requestUrl` is the URL of the answered request and `target` its
// split form.
std::string ResolveLocation(const std::string& requestUrl, const RequestTarget& target,
                            const std::string& location);

// The proxy list of a request: a list that names "HTTP=" is rewritten to
// "HTTPS=" for a secure request, so that an HTTP proxy also serves HTTPS. The
// rewritten list is the one that redirects of the request use.
std::string ProxyListForRequest(const std::string& proxyList, bool secure);

// The proxy that a request uses from a proxy list: entries are separated by
// blanks or ";"; "http=X" serves plain requests, "https=X" secure ones (the
// names in any letter case) and an entry without "=" serves both; a named
// entry wins over a plain one. Empty when no entry serves the request, which
// then connects directly.
std::string ProxyForScheme(const std::string& proxyList, bool secure);

} // namespace tarnwick
