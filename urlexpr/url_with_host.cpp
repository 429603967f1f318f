#include "urlexpr/url_with_host.h"

#include "codec/text_util.h"
#include "urlexpr/canonical_url.h"
#include "urlexpr/percent_escape.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tarnwick {
namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool IsIpv6Literal(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') {
        return false;
    }
    const std::string_view inside = host.substr(1, host.size() - 2);
    bool colon = false;
    for (const char c : inside) {
        colon = colon || c == ':';
        if (!IsHexDigit(c) && c != ':' && c != '.') {
            return false;
        }
    }
    return colon;
}

// Marks that quote or wrap text in documents and mail, in UTF-8: "‹" "›" "«" "»"
// and the typographic quotes. Left in a host, they are the rest of a wrapper.
constexpr std::string_view kWrapperMarks[] = {"\u2039", "\u203A", "\u00AB", "\u00BB",
                                              "\u201C", "\u201D", "\u2018", "\u2019"};

// A host name as browsers take one: none of the bytes that end or split a host
// (blanks and control bytes, "#", "/", ":", "<", ">", "?", "@", "[", "\", "]", "^",
// "|", "%"), none of the quotes and brackets that wrap a URL in text ('"', "'", "(",
// ")", "{", "}", "`" and kWrapperMarks). The canonical host is escaped: "%XX" stands
// for a byte below 0x21, above 0x7E, "#" or "%", and is read back before it is judged.
bool HasWrapperMark(std::string_view text) {
    for (const std::string_view mark : kWrapperMarks) {
        if (text.find(mark) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

bool IsNameHost(std::string_view host) {
    std::string bytes;
    bytes.reserve(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (host[i] == '%' && i + 2 < host.size() && IsHexDigit(host[i + 1]) &&
            IsHexDigit(host[i + 2])) {
            bytes += static_cast<char>(HexValue(host[i + 1]) * 16 + HexValue(host[i + 2]));
            i += 2;
        } else {
            bytes += host[i];
        }
    }
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F ||
            std::string_view("#/:<>?@[\\]^|%\"'(){}`").find(c) != std::string_view::npos) {
            return false;
        }
    }
    return !bytes.empty() && !HasWrapperMark(bytes);
}

// A URL's text as written up to the end of its authority, escapes undone: its scheme
// and what follows "scheme://" (or "//"), up to the path, query or fragment. A host with bytes
// above 0x7F reaches the canonical form in its ASCII (punycode) spelling, where a wrapper mark no
// longer shows, so the marks are looked for here.
std::string UpToAuthorityEnd(std::string_view text) {
    const std::string unescaped = UnescapeFully(std::string(TrimAscii(text)));
    std::string_view rest = unescaped;
    const std::size_t separator = rest.find("://");
    if (separator != std::string_view::npos && separator < rest.find_first_of("/?#")) {
        rest.remove_prefix(separator + 3);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    }
    const std::size_t start = unescaped.size() - rest.size();
    return unescaped.substr(0, start + std::min(rest.size(), rest.find_first_of("/?#\\")));
}

// Schemes of addresses that are not web URLs. CanonicalizeUrl reads "name:x@host"
// without "//" as a user and password before a host, so "mailto:someone@example.com"
// would name example.com; no user is called by one of these names.
bool NamesOtherScheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.substr(colon + 1).starts_with("//")) {
        return false;
    }
    const std::string_view name = text.substr(0, colon);
    for (const std::string_view scheme : {"mailto", "tel", "sms", "javascript", "data", "about",
                                          "blob", "urn", "news", "magnet", "sip", "xmpp"}) {
        if (EqualsNoCase(name, scheme)) {
            return true;
        }
    }
    return false;
}

// Texts up to this long are first tried as a common URL (CanonicalizeCommonUrl).
constexpr std::size_t kCommonLimit = 2048;

// IsUrlWithHost for a text that is not a common URL, its canonical form into `url`.
bool IsUncommonUrlWithHost(std::string_view text, CanonicalUrl& url) {
    return !NamesOtherScheme(TrimAscii(text)) && CanonicalizeUrlInto(text, url) &&
           (IsIpv6Literal(url.host) || IsNameHost(url.host)) &&
           !HasWrapperMark(UpToAuthorityEnd(text));
}

} // namespace

bool IsUrlWithHost(std::string_view text, std::string& host) {
    // The common URL reads as one at once: its host is a plain name of letters, digits,
    // "-" and inner dots, it has no scheme but http(s) and no byte above 0x7F to make a
    // wrapper mark. The form is kept from call to call on each thread, so this costs no
    // allocation; a long text takes the full reading and leaves no large buffer behind.
    if (text.size() <= kCommonLimit) {
        thread_local CanonicalUrl common;
        if (CanonicalizeCommonUrl(text, common)) {
            host.assign(common.host);
            return true;
        }
    }
    CanonicalUrl url;
    if (!IsUncommonUrlWithHost(text, url)) {
        return false;
    }
    host = std::move(url.host);
    return true;
}

bool IsUrlWithHost(std::string_view text, CanonicalUrl& url) {
    return (text.size() <= kCommonLimit && CanonicalizeCommonUrl(text, url)) ||
           IsUncommonUrlWithHost(text, url);
}

bool IsUrlWithHost(std::string_view text) {
    thread_local std::string host;
    const bool named = IsUrlWithHost(text, host);
    if (host.capacity() > 256) {
        std::string().swap(host); // no large buffer left behind
    }
    return named;
}

bool IsAbsoluteHttpUrl(std::string_view text) {
    const std::string_view trimmed = TrimAscii(text);
    const auto startsWithNoCase = [trimmed](std::string_view prefix) {
        return trimmed.size() >= prefix.size() &&
               EqualsNoCase(trimmed.substr(0, prefix.size()), prefix);
    };
    return (startsWithNoCase("http://") || startsWithNoCase("https://")) && IsUrlWithHost(trimmed);
}

} // namespace tarnwick
