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

} // namespace tarnwick
