/*
 * Turns a caller's URL, method, headers and proxy list into the strings one request is made from,
 * and a redirect's Location into the next URL. SplitRequestUrl comes first: its RequestTarget
 * feeds WireUrl and ResolveLocation. It copies the host without judging it, so IsRequestableHost
 * has to approve target.host before WireUrl's result is used. The functions share no state.
 */
#include "net/request_text.h"

#include "codec/text_util.h"

#include <cstddef>
#include <string_view>

namespace tarnwick {
namespace {

constexpr std::string_view kFormContentType = "Content-Type: application/x-www-form-urlencoded\r\n";

bool EndsWithLineEnd(const std::string& text) {
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

void EndOpenLine(std::string& block) {
    // An empty block stays empty, so the first part added does not follow a blank line. "A: 1"
    // gains a CR LF, while a block that already ends in one is unchanged.
    if (!block.empty() && !EndsWithLineEnd(block)) {
        block += "\r\n";
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsAlnum(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Offset of the host in a URL, behind the scheme prefix that SplitRequestUrl removes.
std::size_t HostOffset(const std::string& url) {
    std::size_t offset = 0;
    if (StartsWithNoCase(url, "http://")) {
        offset = 7;
    }
    if (StartsWithNoCase(std::string_view(url).substr(offset), "https://")) {
        offset += 8;
    }
    return offset;
}

} // namespace

RequestTarget SplitRequestUrl(const std::string& url) {
    RequestTarget target;
    std::string_view rest = url;
    if (StartsWithNoCase(rest, "http://")) {
        rest.remove_prefix(7);
    }
    if (StartsWithNoCase(rest, "https://")) {
        rest.remove_prefix(8);
        target.secure = true;
        target.port = 443;
    }

    std::string_view hostPart = rest;
    // The path is cut off before the colon is looked for, so the colon in "h/a:b" is not read as a
    // port. In "h?q=1" no slash ends the host, and IsRequestableHost then refuses the "?".
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) {
        hostPart = rest.substr(0, slash);
        target.path = std::string(rest.substr(slash));
    }

    const std::size_t colon = hostPart.find(':');
    if (colon != std::string_view::npos) {
        // Digits past 65535 only need to stay out of range, not exact.
        std::uint32_t port = 0;
        for (std::size_t i = colon + 1; i < hostPart.size() && IsDigit(hostPart[i]); ++i) {
            // Stopping here bounds the value at 65535 * 10 + 9 = 655359, so a long run of digits
            // cannot wrap round to a valid port: "99999999" stays at 99999.
            if (port <= 65535) {
                port = port * 10 + static_cast<std::uint32_t>(hostPart[i] - '0');
            }
        }
        target.port = port;
        hostPart = hostPart.substr(0, colon);
    }
    target.host = std::string(hostPart);
    return target;
}

bool IsRequestableHost(const std::string& host) {
    if (host.empty()) {
        return false;
    }
    for (const char c : host) {
        if (!IsAlnum(c) && c != '.' && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

std::string WireUrl(const RequestTarget& target) {
    std::string url = target.secure ? "https://" : "http://";
    url += target.host;
    url += ':';
    url += std::to_string(target.port);
    for (const char c : target.path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass the test for blanks, so UTF-8 in a path would be encoded too.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            AppendPercentByte(url, c);
        } else {
            url += c;
        }
    }
    return url;
}

std::string ComposeHeaderBlock(const std::string& extraHeaders, const std::string& method,
                               const CookieList& cookies) {
    std::string block = extraHeaders;
    if (EqualsNoCase(method, "POST") && block.find("Content-Type:") == std::string::npos) {
        EndOpenLine(block);
        block += kFormContentType;
    }
    const std::string cookieHeader = BuildCookieHeader(cookies);
    if (!cookieHeader.empty()) {
        EndOpenLine(block);
        block += cookieHeader;
        block += "\r\n";
    }
    return block;
}

std::vector<std::string> SplitHeaderLines(const std::string& block) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < block.size()) {
        const std::size_t end = block.find_first_of("\r\n", start);
        const std::size_t stop = end == std::string::npos ? block.size() : end;
        if (stop > start) {
            lines.push_back(block.substr(start, stop - start));
        }
        // Steps over one byte of the line end. The LF of a CR LF then yields an empty piece, which
        // the length test above drops. After a last line without a line end, start passes the
        // block's size and the loop ends.
        start = stop + 1;
    }
    return lines;
}

bool IsRequestMethod(const std::string& method) {
    if (method.empty()) {
        return false;
    }
    constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
    for (const char c : method) {
        if (!IsAlnum(c) && kTokenMarks.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string ResolveLocation(const std::string& requestUrl, const RequestTarget& target,
                            const std::string& location) {
    if (!location.empty() && location.front() == '/') {
        // The port stays: a service on 8443 that redirects to "/next" means 8443.
        // Appended piece by piece: GCC 12 at -O2 takes `":" + std::to_string(...)` for an
        // overlapping copy and warns with -Wrestrict (GCC bug 105651).
        std::string url = target.secure ? "https://" : "http://";
        url += target.host;
        if (target.port != (target.secure ? 443u : 80u)) {
            url += ':';
            url += std::to_string(target.port);
        }
        url += location;
        return url;
    }
    if (location.find("://") != std::string::npos) {
        if (StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "https://")) {
            return location;
        }
        return {};
    }
    const std::size_t host = HostOffset(requestUrl);
    if (requestUrl.find('/', host) == std::string::npos) {
        return requestUrl + "/" + location;
    }
    return requestUrl.substr(0, requestUrl.rfind('/') + 1) + location;
}

std::string ProxyListForRequest(const std::string& proxyList, bool secure) {
    // ProxyForScheme looks for "https" on secure requests, so "HTTP=p:80" has to become
    // "HTTPS=p:80" to be found. Passing the result in again changes nothing, since "HTTPS=" does
    // not match the prefix.
    if (secure && StartsWithNoCase(proxyList, "HTTP=")) {
        return "HTTPS=" + proxyList.substr(5);
    }
    return proxyList;
}

std::string ProxyForScheme(const std::string& proxyList, bool secure) {
    const std::string_view wanted = secure ? "https" : "http";
    std::string plain;
    std::size_t start = 0;
    while (start < proxyList.size()) {
        std::size_t end = proxyList.find_first_of(" ;", start);
        if (end == std::string::npos) {
            end = proxyList.size();
        }
        const std::string_view entry = std::string_view(proxyList).substr(start, end - start);
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        const std::size_t equals = entry.find('=');
        // A plain entry is only remembered, because a named one may still follow:
        // "p1:80;https=p2:80" gives p2:80 for a secure request and p1:80 otherwise. A name without
        // a value, such as "http=", is passed over.
        if (equals == std::string_view::npos) {
            if (plain.empty()) {
                plain = std::string(entry);
            }
        } else if (EqualsNoCase(entry.substr(0, equals), wanted) && equals + 1 < entry.size()) {
            return std::string(entry.substr(equals + 1));
        }
    }
    return plain;
}

} // namespace tarnwick
