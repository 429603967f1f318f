// The transport's request-side text work. The input holds NUL-separated fields: a URL, a
// Location value, extra header lines, a method and a proxy list. A split URL must join
// back to what was split, the URL handed to libcurl must split to the same target, a
// followed Location must keep the host of the answered request unless it names its own,
// and no header line may carry a line break onto the wire.
#include "fuzz_check.h"
#include "net/cookie_list.h"
#include "net/request_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (a != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool SameTarget(const RequestTarget& a, const RequestTarget& b) {
    return a.secure == b.secure && a.host == b.host && a.port == b.port;
}

void CheckSplit(const std::string& url, const RequestTarget& target) {
    std::string_view rest = url;
    bool secure = false;
    if (StartsWithNoCase(rest, "http://")) {
        rest.remove_prefix(7);
    }
    if (StartsWithNoCase(rest, "https://")) {
        rest.remove_prefix(8);
        secure = true;
    }
    FUZZ_CHECK(target.secure == secure);
    FUZZ_CHECK(target.host.find_first_of(":/") == std::string::npos);
    FUZZ_CHECK(rest.starts_with(target.host));
    FUZZ_CHECK(target.port <= 655359);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        FUZZ_CHECK(target.path == "/");
    } else {
        FUZZ_CHECK(rest.substr(slash) == target.path);
    }
    // Between host and path: nothing, or ":" and the port's digits and whatever follows them.
    const std::string_view between =
        rest.substr(target.host.size(),
                    (slash == std::string_view::npos ? rest.size() : slash) - target.host.size());
    FUZZ_CHECK(between.empty() || between.front() == ':');
    if (between.empty()) {
        FUZZ_CHECK(target.port == (secure ? 443u : 80u));
    }
}

void CheckWireUrl(const RequestTarget& target) {
    if (!IsRequestableHost(target.host)) {
        return;
    }
    const std::string wire = WireUrl(target);
    for (const char c : wire) {
        const auto byte = static_cast<unsigned char>(c);
        FUZZ_CHECK(byte > 0x20 && byte != 0x7F);
    }
    const RequestTarget again = SplitRequestUrl(wire);
    FUZZ_CHECK(SameTarget(again, target));
    FUZZ_CHECK(again.path.size() >= target.path.size());
}

void CheckLocation(const std::string& url, const RequestTarget& target,
                   const std::string& location) {
    const std::string next = ResolveLocation(url, target, location);
    if (location.find("://") != std::string::npos && (location.empty() || location[0] != '/')) {
        const bool http =
            StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "https://");
        FUZZ_CHECK(next == (http ? location : std::string()));
        return;
    }
    FUZZ_CHECK(next.ends_with(location));
    FUZZ_CHECK(SameTarget(SplitRequestUrl(next), target));
    if (!location.empty() && location.front() == '/') {
        FUZZ_CHECK(SplitRequestUrl(next).path == location);
    }
}

void CheckHeaders(const std::string& extra, const std::string& method, const std::string& set) {
    CookieList cookies;
    StoreCookie(set, cookies);
    const std::string block = ComposeHeaderBlock(extra, method, cookies);
    FUZZ_CHECK(block.starts_with(extra));
    const std::vector<std::string> lines = SplitHeaderLines(block);
    for (const std::string& line : lines) {
        FUZZ_CHECK(!line.empty() && line.find_first_of("\r\n") == std::string::npos);
    }
    if (!cookies.empty()) {
        FUZZ_CHECK(!lines.empty() && lines.back() == BuildCookieHeader(cookies));
    }
    if (IsRequestMethod(method)) {
        FUZZ_CHECK(method.find_first_of(" \t\r\n/") == std::string::npos);
    }
}

void CheckProxy(const std::string& list, bool secure) {
    const std::string rewritten = ProxyListForRequest(list, secure);
    const std::string proxy = ProxyForScheme(rewritten, secure);
    FUZZ_CHECK(proxy.find_first_of(" ;") == std::string::npos);
    FUZZ_CHECK(fuzz::Contains(rewritten, proxy));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> fields = fuzz::SplitFields(fuzz::AsText(data, size), 5);
    const std::string& url = fields[0];
    const RequestTarget target = SplitRequestUrl(url);
    CheckSplit(url, target);
    CheckWireUrl(target);
    CheckLocation(url, target, fields[1]);
    CheckHeaders(fields[2], fields[3], fields[1]);
    CheckProxy(fields[4], target.secure);
    return 0;
}
