#include "urlexpr/url_expressions.h"

#include "urlexpr/canonical_host.h"

#include <array>

namespace tarnwick {
namespace {

constexpr std::size_t kMaxHostLabels = 5;
constexpr std::size_t kMaxPathPrefixes = 4;

// Where each looked-up host starts inside the host: 0 for the host itself, then the
// suffixes of its last kMaxHostLabels labels from the longest, without the last
// label alone and without a second 0.
struct HostStarts {
    std::array<std::size_t, kMaxHostLabels> at{};
    std::size_t count = 0;
};

HostStarts HostStartsOf(const std::string& host) {
    HostStarts starts;
    starts.at[starts.count++] = 0;
    if (IsAddressHost(host)) {
        return starts;
    }
    // The starts of the last kMaxHostLabels labels, found from the end.
    std::array<std::size_t, kMaxHostLabels> labels{};
    std::size_t found = 0;
    std::size_t dot = host.size();
    while (found < kMaxHostLabels && dot != std::string::npos && dot > 0) {
        dot = host.rfind('.', dot - 1);
        labels[found++] = dot == std::string::npos ? 0 : dot + 1;
    }
    // labels[0] is the top-level label, never looked up alone; the rest, longest
    // suffix (last found) first.
    for (std::size_t i = found; i-- > 1;) {
        if (labels[i] != 0) {
            starts.at[starts.count++] = labels[i];
        }
    }
    return starts;
}

// The lengths of the path variants, each a prefix of path + "?" + query.
struct PathLengths {
    std::array<std::size_t, 2 + kMaxPathPrefixes> at{};
    std::size_t count = 0;
};

PathLengths PathLengthsOf(const CanonicalUrl& url, std::size_t withQuery) {
    PathLengths lengths;
    if (url.hasQuery) {
        lengths.at[lengths.count++] = withQuery;
    }
    lengths.at[lengths.count++] = url.path.size();
    // Each prefix is shorter than the one after it, so only the path itself can
    // repeat one: a path ending in "/" is its own last prefix.
    std::size_t slash = 0;
    for (std::size_t i = 0; i < kMaxPathPrefixes && slash != std::string::npos; ++i) {
        if (slash + 1 < url.path.size()) {
            lengths.at[lengths.count++] = slash + 1;
        }
        slash = url.path.find('/', slash + 1);
    }
    return lengths;
}

} // namespace

void UrlExpressionList::Assign(const CanonicalUrl& url) {
    m_text.clear();
    m_ends.clear();
    m_pathAndQuery.assign(url.path);
    if (url.hasQuery) {
        m_pathAndQuery += '?';
        m_pathAndQuery += url.query;
    }
    const HostStarts hosts = HostStartsOf(url.host);
    const PathLengths paths = PathLengthsOf(url, m_pathAndQuery.size());
    // Hosts hold no "/" and every path starts with one, so distinct hosts and distinct
    // paths give distinct expressions.
    const std::string_view host = url.host;
    const std::string_view pathAndQuery = m_pathAndQuery;
    for (std::size_t h = 0; h < hosts.count; ++h) {
        for (std::size_t p = 0; p < paths.count; ++p) {
            m_text.append(host.substr(hosts.at[h]));
            m_text.append(pathAndQuery.substr(0, paths.at[p]));
            m_ends.push_back(m_text.size());
        }
    }
}

std::string_view UrlExpressionList::operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_text).substr(begin, m_ends[index] - begin);
}

std::vector<std::string> UrlExpressions(const CanonicalUrl& url) {
    UrlExpressionList list;
    list.Assign(url);
    std::vector<std::string> expressions;
    expressions.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        expressions.emplace_back(list[i]);
    }
    return expressions;
}

} // namespace tarnwick
