// The host/path expressions that Safe Browsing looks up for one URL.
#pragma once

#include "urlexpr/canonical_url.h"

#include <string>
#include <vector>

namespace tarnwick {

// host/path expressions in Google's order, without duplicates, at most 30.
// Hosts: the exact host, then (for a name, not an address) the suffixes of its
// last five labels from longest to shortest, never the last label alone. Paths:
// the path with its query (when the URL had one), the path, then the first four
// prefixes from "/" on, each ending in "/". Every host is paired with every path,
// host by host.
std::vector<std::string> UrlExpressions(const CanonicalUrl& url);

} // namespace tarnwick
