#include "urlexpr/url_expressions.h"

#include "urlexpr/canonical_host.h"

#include <algorithm>
#include <string_view>

namespace tarnwick {
namespace {

constexpr std::size_t kMaxHostLabels = 5;
constexpr std::size_t kMaxPathPrefixes = 4;

void AddUnique(std::vector<std::string>& list, std::string item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(std::move(item));
    }
}

std::vector<std::string> HostVariants(const std::string& host) {
    std::vector<std::string> hosts{host};
    if (IsAddressHost(host)) {
        return hosts;
    }
    // Where each of the last kMaxHostLabels labels starts, the longest suffix first.
    std::vector<std::size_t> starts;
    std::size_t dot = host.size();
    while (starts.size() < kMaxHostLabels && dot != std::string::npos && dot > 0) {
        dot = host.rfind('.', dot - 1);
        starts.insert(starts.begin(), dot == std::string::npos ? 0 : dot + 1);
    }
    // The last start is the top-level label, never looked up alone.
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        AddUnique(hosts, host.substr(starts[i]));
    }
    return hosts;
}

std::vector<std::string> PathVariants(const CanonicalUrl& url) {
    std::vector<std::string> paths;
    if (url.hasQuery) {
        paths.push_back(url.path + "?" + url.query);
    }
    AddUnique(paths, url.path);
    std::size_t slash = 0;
    for (std::size_t i = 0; i < kMaxPathPrefixes && slash != std::string::npos; ++i) {
        AddUnique(paths, url.path.substr(0, slash + 1));
        slash = url.path.find('/', slash + 1);
    }
    return paths;
}

} // namespace

std::vector<std::string> UrlExpressions(const CanonicalUrl& url) {
    const std::vector<std::string> paths = PathVariants(url);
    const std::vector<std::string> hosts = HostVariants(url.host);
    std::vector<std::string> expressions;
    expressions.reserve(hosts.size() * paths.size());
    // Hosts hold no "/" and every path starts with one, so distinct hosts and distinct
    // paths give distinct expressions: no search for repeats is needed.
    for (const std::string& host : hosts) {
        for (const std::string& path : paths) {
            std::string& expression = expressions.emplace_back();
            expression.reserve(host.size() + path.size());
            expression.append(host).append(path);
        }
    }
    return expressions;
}

} // namespace tarnwick
