// The host/path expressions that Safe Browsing looks up for one URL.
#pragma once

#include "urlexpr/canonical_url.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The most expressions a URL has: five hosts by six paths.
inline constexpr std::size_t kMaxUrlExpressions = 30;

// A URL's expressions in Google's order, without duplicates, at most 30.
// Hosts: the exact host, then (for a name, not an address) the suffixes of its
// last five labels from longest to shortest, never the last label alone. Paths:
// the path with its query (when the URL had one), the path, then the first four
// prefixes from "/" on, each ending in "/". Every host is paired with every path,
// host by host.
//
// The expressions live in one buffer that Assign refills: a list kept per thread
// allocates nothing once it has grown, which is what hashing millions of URLs
// needs. Views stay valid until the next Assign.
class UrlExpressionList {
public:
    void Assign(const CanonicalUrl& url);

    std::size_t size() const { return m_ends.size(); }
    std::string_view operator[](std::size_t index) const;

private:
    std::string m_text;              // every expression, one after another
    std::vector<std::size_t> m_ends; // where each expression ends in m_text
    std::string m_pathAndQuery;      // path + "?" + query: every path variant is a prefix
};

// The same expressions as separate strings, for callers that keep them.
std::vector<std::string> UrlExpressions(const CanonicalUrl& url);

} // namespace tarnwick
