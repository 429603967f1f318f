// The canonical form of a URL that Safe Browsing hashes and compares: the URL
// fully unescaped, its host and path normalised, and escaped again in one way.
// Pure functions over bytes; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

inline constexpr char kNotAUrl[] = "not a URL";

struct CanonicalUrl {
    std::string scheme;    // lower case, e.g. "http", "https"
    std::string host;      // lower case, dotted decimal for IPv4, punycode, %XX escapes
    std::string path;      // always starts with '/', escaped
    std::string query;     // the query without '?', escaped
    bool hasQuery = false; // true when the URL had a '?' (even an empty query)

    // scheme + "://" + host + path + ("?" + query if hasQuery)
    std::string Spec() const;
    // host + path + ("?" + query if hasQuery): the full expression, no scheme
    std::string Expression() const;
};

// The canonical form of one line of text naming a URL. Blanks at either end and
// every TAB, CR and LF byte are dropped, then the fragment; escapes are decoded
// until none is left; a URL without "scheme://" is taken as http. User, password
// and port are dropped; the host, path and query are escaped again.
// nullopt when the text cannot be read as a URL at all: nothing is left of the
// host, or it names a scheme without "//" ("mailto:x", "javascript:...").
std::optional<CanonicalUrl> CanonicalizeUrl(std::string_view text);

// The same canonical form into `out`, whose strings keep their room from one URL to the
// next: a worker that reads a million URLs allocates for the first few only. False, with
// `out` unspecified, where CanonicalizeUrl gives nullopt.
bool CanonicalizeUrlInto(std::string_view text, CanonicalUrl& out);

// The common case of CanonicalizeUrlInto alone: printable ASCII with no escape, blank or
// fragment, an "http" or "https" scheme or none, a host of letters, digits, "-" and
// single inner dots that is not an IPv4 address, and a path with nothing to resolve.
// True with `out` set exactly as CanonicalizeUrl would set it; false, with `out`
// unspecified, for every other text, which then needs the full reading.
bool CanonicalizeCommonUrl(std::string_view text, CanonicalUrl& out);

} // namespace tarnwick
