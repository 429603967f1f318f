// Whether a line of text names a URL that can be looked up: one that reads as a URL
// and whose host could be resolved. Pure functions over bytes; safe on any thread.
#pragma once

#include "urlexpr/canonical_url.h"

#include <string>
#include <string_view>

namespace tarnwick {

// True when `text` canonicalises (CanonicalizeUrl: scheme-less text is taken as http)
// to a URL whose host is a bracketed IPv6 literal (hex digits, ":" and "." inside) or
// a name that holds no blank, control byte or character that ends or splits a host
// ("#", "/", ":", "<", ">", "?", "@", "[", "\\", "]", "^", "|", "%"), and none of the
// quotes and brackets that wrap a URL in text ('"', "'", "(", ")", "{", "}", "`", "‹",
// "›", "«", "»", typographic quotes). Those are what junk around a URL leaves in its
// host ("not a url.", "<http://x.y/", "'x.y/"), and an address of another scheme
// ("mailto:someone@example.com") names no web page: looking such text up could only
// say "good" about something that is not a URL.
bool IsUrlWithHost(std::string_view text);
// The same, with the canonical host (CanonicalizeUrl's) put into `host` when true, for a
// caller that needs it next and should not read the URL a second time.
bool IsUrlWithHost(std::string_view text, std::string& host);
// The same, with the whole canonical form (CanonicalizeUrl's) put into `url` when true
// (unspecified when false), for a caller that reads the URL next: `url` keeps its
// strings' room from call to call.
bool IsUrlWithHost(std::string_view text, CanonicalUrl& url);

// IsUrlWithHost for text that also names its scheme, "http://" or "https://" in any
// letter case: an absolute web URL, even one whose host has no "." ("http://[::1]/",
// "https://localhost/", "http://3279880203/").
bool IsAbsoluteHttpUrl(std::string_view text);

} // namespace tarnwick
