#include "urlexpr/canonical_url.h"

#include "codec/text_util.h"
#include "urlexpr/canonical_host.h"
#include "urlexpr/percent_escape.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

constexpr bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view text) {
    for (const char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return true;
}

struct SchemeSplit {
    bool isUrl = true;
    std::string scheme = "http";
    std::string_view rest; // what follows "scheme://", or the whole text without a scheme
};

// A scheme is letters, digits, "+", "-" and "." after a letter, then "://". A
// "name:" that is not followed by "//" is a host with a port ("example.com:8080")
// when digits or a user name ("user:secret@host") explain the colon, and
// another kind of address than a URL otherwise; "http:" or "https:" without "//"
// is a broken URL.
SchemeSplit SplitScheme(std::string_view text) {
    SchemeSplit split;
    split.rest = text;
    std::size_t end = 0;
    if (!text.empty() && IsAlpha(text[0])) {
        end = 1;
        while (end < text.size() && (IsAlpha(text[end]) || IsDigit(text[end]) || text[end] == '+' ||
                                     text[end] == '-' || text[end] == '.')) {
            ++end;
        }
    }
    if (end == 0 || end == text.size() || text[end] != ':') {
        // "//host/path": a URL without its scheme.
        if (split.rest.starts_with("//")) {
            split.rest.remove_prefix(2);
        }
        return split;
    }
    const std::string_view afterColon = text.substr(end + 1);
    if (afterColon.starts_with("//")) {
        split.scheme = ToLowerAscii(text.substr(0, end));
        split.rest = afterColon.substr(2);
        return split;
    }
    const std::string scheme = ToLowerAscii(text.substr(0, end));
    const std::string_view authority = text.substr(0, text.find_first_of("/?"));
    const std::string_view port = afterColon.substr(0, afterColon.find_first_of("/?"));
    split.isUrl = scheme != "http" && scheme != "https" &&
                  (AllDigits(port) || authority.find('@') != std::string_view::npos);
    return split;
}

// The host named by an authority: after the last "@", up to the port's ":" (a
// bracketed IPv6 literal up to its "]").
std::string_view HostOfAuthority(std::string_view authority) {
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    if (const std::string_view literal = BracketedLiteral(authority); !literal.empty()) {
        return literal;
    }
    return authority.substr(0, authority.find(':'));
}

// "/", "." and ".." resolved and empty segments dropped; a path that ended in a
// directory ("/", "/." or "/..") keeps its final "/".
std::string CanonicalPath(std::string_view path) {
    // Most paths have nothing to resolve: no empty segment ("//") and no segment
    // starting with "." ("/./", "/../", and, harmlessly, "/.name"), and a path taken
    // from the URL always starts with "/". Those are their own canonical form.
    if (path.starts_with('/') && path.find("//") == std::string_view::npos &&
        path.find("/.") == std::string_view::npos) {
        return std::string(path);
    }
    std::vector<std::string_view> segments;
    bool endsInDirectory = true;
    std::size_t start = path.starts_with('/') ? 1 : 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        const std::string_view segment = path.substr(start, slash - start);
        endsInDirectory = segment.empty() || segment == "." || segment == "..";
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!endsInDirectory) {
            segments.push_back(segment);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string_view segment : segments) {
        out += '/';
        out.append(segment);
    }
    if (out.empty() || endsInDirectory) {
        out += '/';
    }
    return out;
}

} // namespace

std::string CanonicalUrl::Spec() const {
    return scheme + "://" + Expression();
}

std::string CanonicalUrl::Expression() const {
    std::string out = host + path;
    if (hasQuery) {
        out += '?';
        out += query;
    }
    return out;
}

std::optional<CanonicalUrl> CanonicalizeUrl(std::string_view text) {
    // Only raw TAB, CR and LF bytes go; their escapes are decoded below and kept.
    std::string line(TrimAscii(text));
    std::erase_if(line, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
    // The fragment is cut before decoding, so that an escaped "#" stays part of
    // the host, path or query. Everything else splits on the decoded text.
    line.resize(std::min(line.size(), line.find('#')));
    const std::string unescaped = UnescapeFully(std::move(line));

    const SchemeSplit split = SplitScheme(unescaped);
    if (!split.isUrl) {
        return std::nullopt;
    }
    std::string_view rest = split.rest;
    CanonicalUrl url;
    url.scheme = split.scheme;
    const std::size_t question = rest.find('?');
    if (question != std::string_view::npos) {
        url.hasQuery = true;
        url.query = Escaped(std::string(rest.substr(question + 1)));
        rest = rest.substr(0, question);
    }
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    url.host = Escaped(CanonicalHost(HostOfAuthority(authority)));
    if (url.host.empty()) {
        return std::nullopt;
    }
    url.path = Escaped(CanonicalPath(path));
    return url;
}

namespace {

constexpr bool IsHostByte(char c) {
    return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.';
}

constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when `text` starts with `scheme` + "://" in any letter case.
bool StartsWithScheme(std::string_view text, std::string_view scheme) {
    if (text.size() < scheme.size() + 3 || text.substr(scheme.size(), 3) != "://") {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (LowerAscii(text[i]) != scheme[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool CanonicalizeCommonUrl(std::string_view text, CanonicalUrl& out) {
    // Every byte printable ASCII, and none that trimming, dropping the fragment,
    // decoding or escaping again would touch.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '%' || c == '#') {
            return false;
        }
    }
    std::string_view rest;
    if (StartsWithScheme(text, "http")) {
        out.scheme.assign("http");
        rest = text.substr(7);
    } else if (StartsWithScheme(text, "https")) {
        out.scheme.assign("https");
        rest = text.substr(8);
    } else {
        // No scheme: the text must not open with what SplitScheme reads as one
        // ("name:"), which takes the full reading.
        std::size_t end = 0;
        if (!text.empty() && IsAlpha(text[0])) {
            end = 1;
            while (end < text.size() &&
                   (IsAlpha(text[end]) || IsDigit(text[end]) || text[end] == '+' ||
                    text[end] == '-' || text[end] == '.')) {
                ++end;
            }
        }
        if (end > 0 && end < text.size() && text[end] == ':') {
            return false;
        }
        out.scheme.assign("http");
        rest = text.starts_with("//") ? text.substr(2) : text;
    }
    const std::size_t question = rest.find('?');
    out.hasQuery = question != std::string_view::npos;
    if (out.hasQuery) {
        out.query.assign(rest.substr(question + 1));
        rest = rest.substr(0, question);
    } else {
        out.query.clear();
    }
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // A plain name: no user, port, literal or other byte, no empty label.
    if (host.empty() || host.front() == '.' || host.back() == '.' ||
        host.find("..") != std::string_view::npos) {
        return false;
    }
    out.host.resize(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        if (!IsHostByte(host[i])) {
            return false;
        }
        out.host[i] = LowerAscii(host[i]);
    }
    // Numbers in any IPv4 notation ("0x7f.1", "3279880203") are written out anew.
    if (ParseIpv4(out.host)) {
        return false;
    }
    if (path.empty()) {
        out.path.assign("/");
    } else if (path.find("//") == std::string_view::npos &&
               path.find("/.") == std::string_view::npos) {
        out.path.assign(path);
    } else {
        return false;
    }
    return true;
}

bool CanonicalizeUrlInto(std::string_view text, CanonicalUrl& out) {
    if (CanonicalizeCommonUrl(text, out)) {
        return true;
    }
    std::optional<CanonicalUrl> url = CanonicalizeUrl(text);
    if (!url) {
        return false;
    }
    out = std::move(*url);
    return true;
}

} // namespace tarnwick
