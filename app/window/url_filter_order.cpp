// The copy that UrlFilterProxy sorts and filters by (statuses as small numbers, URLs
// while the list is sorted by URL, which rows hold the filter text), read through its
// RowReader, and the shown order built from that copy.
#include "app/window/url_filter_proxy.h"

#include <algorithm>
#include <numeric>

namespace tarnwick {

bool UrlFilterProxy::WantsPassThrough() const {
    return m_sortColumn <= 0 && !m_descending && m_filter == RowFilter::All && m_needle.empty();
}

void UrlFilterProxy::ClearCopy() {
    m_copiedRows = 0;
    m_haveStatuses = m_haveUrls = m_haveTextMatch = false;
    std::vector<std::uint16_t>().swap(m_statusId);
    std::string().swap(m_urlBytes);
    std::vector<std::size_t>().swap(m_urlStart);
    std::vector<int>().swap(m_byUrl);
    std::vector<int>().swap(m_urlRank);
    std::vector<std::uint8_t>().swap(m_textMatch);
    std::vector<int>().swap(m_visible);
    std::vector<std::uint8_t>().swap(m_moved);
    std::vector<int>().swap(m_spare);
    m_statusTexts.clear();
    m_statusIds.clear();
    m_statusRank.clear();
    m_statusPasses.clear();
}

std::uint16_t UrlFilterProxy::InternStatus(const std::string& status) {
    const auto found = m_statusIds.find(status);
    if (found != m_statusIds.end()) {
        return found->second;
    }
    // The check engine writes a handful of distinct statuses; should a list ever
    // show more than 65,535, the rest share the last number.
    if (m_statusTexts.size() >= 0xFFFF) {
        return 0xFFFE;
    }
    const auto id = static_cast<std::uint16_t>(m_statusTexts.size());
    m_statusTexts.push_back(status);
    m_statusIds.emplace(status, id);
    RefreshStatusTables();
    return id;
}

void UrlFilterProxy::RefreshStatusTables() {
    const std::size_t count = m_statusTexts.size();
    std::vector<int> byText(count);
    std::iota(byText.begin(), byText.end(), 0);
    std::sort(byText.begin(), byText.end(),
              [this](int a, int b) { return m_statusTexts[a] < m_statusTexts[b]; });
    m_statusRank.assign(count, 0);
    for (std::size_t rank = 0; rank < count; ++rank) {
        m_statusRank[static_cast<std::size_t>(byText[rank])] = static_cast<int>(rank);
    }
    m_statusPasses.resize(count);
    for (std::size_t id = 0; id < count; ++id) {
        m_statusPasses[id] = StatusPassesFilter(m_filter, m_statusTexts[id]) ? 1 : 0;
    }
}

void UrlFilterProxy::ReadRows(int from, int to) {
    // One row at a time: each read holds the store's lock only for its own copy.
    std::string lastStatus;
    std::uint16_t lastId = 0xFFFF;
    for (int row = from; row < to; ++row) {
        if (m_haveStatuses) {
            std::string status = m_reader.status(row);
            if (lastId == 0xFFFF || status != lastStatus) {
                lastId = InternStatus(status);
                lastStatus = std::move(status);
            }
            m_statusId.push_back(lastId);
        }
        if (m_haveUrls || m_haveTextMatch) {
            const std::string url = m_reader.url(row);
            if (m_haveUrls) {
                m_urlBytes += url;
                m_urlStart.push_back(m_urlBytes.size());
            }
            if (m_haveTextMatch) {
                m_textMatch.push_back(ContainsIgnoringCase(url, m_needle) ? 1 : 0);
            }
        }
    }
}

bool UrlFilterProxy::Passes(int row) const {
    const auto r = static_cast<std::size_t>(row);
    if (!m_needle.empty() && m_textMatch[r] == 0) {
        return false;
    }
    return m_statusPasses[m_statusId[r]] != 0;
}

std::string_view UrlFilterProxy::Url(int row) const {
    const auto r = static_cast<std::size_t>(row);
    return std::string_view(m_urlBytes).substr(m_urlStart[r], m_urlStart[r + 1] - m_urlStart[r]);
}

bool UrlFilterProxy::Less(int a, int b) const {
    int order = 0;
    if (m_sortColumn == 1) {
        order = m_urlRank[static_cast<std::size_t>(a)] - m_urlRank[static_cast<std::size_t>(b)];
    } else if (m_sortColumn == kStatusColumn) {
        order = m_statusRank[m_statusId[static_cast<std::size_t>(a)]] -
                m_statusRank[m_statusId[static_cast<std::size_t>(b)]];
    }
    if (order != 0) {
        return m_descending ? order > 0 : order < 0;
    }
    // Equal keys keep the list's order; "#" itself is that order.
    return m_sortColumn <= 0 && m_descending ? a > b : a < b;
}

void UrlFilterProxy::OrderUrls() {
    const int copied = static_cast<int>(m_urlStart.size()) - 1;
    const int ordered = static_cast<int>(m_byUrl.size());
    if (copied <= ordered) {
        return;
    }
    const auto textLess = [this](int a, int b) {
        const int order = Url(a).compare(Url(b));
        return order != 0 ? order < 0 : a < b;
    };
    if (ordered == 0) {
        // Comparing text at random places of a large copy is slow, so each row
        // first gets a number from the 8 bytes that follow the prefix that every
        // URL shares; most comparisons end on that number.
        std::size_t shared = copied > 0 ? Url(0).size() : 0;
        const std::string_view first = copied > 0 ? Url(0) : std::string_view();
        for (int row = 1; row < copied && shared > 0; ++row) {
            const std::string_view url = Url(row);
            std::size_t same = 0;
            const std::size_t most = std::min(shared, url.size());
            while (same < most && url[same] == first[same]) {
                ++same;
            }
            shared = same;
        }
        struct Keyed {
            std::uint64_t key;
            int row;
        };
        std::vector<Keyed> keyed(static_cast<std::size_t>(copied));
        for (int row = 0; row < copied; ++row) {
            const std::string_view url = Url(row);
            std::uint64_t key = 0;
            for (std::size_t i = 0; i < 8; ++i) {
                const std::size_t at = shared + i;
                key = (key << 8) | (at < url.size() ? static_cast<unsigned char>(url[at]) : 0u);
            }
            keyed[static_cast<std::size_t>(row)] = {key, row};
        }
        std::sort(keyed.begin(), keyed.end(), [&textLess](const Keyed& a, const Keyed& b) {
            return a.key != b.key ? a.key < b.key : textLess(a.row, b.row);
        });
        m_byUrl.resize(static_cast<std::size_t>(copied));
        m_urlRank.assign(static_cast<std::size_t>(copied), 0);
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            m_byUrl[i] = keyed[i].row;
            if (i > 0) {
                // Rows with equal URLs share a rank; different keys mean different URLs.
                const bool same =
                    keyed[i].key == keyed[i - 1].key && Url(keyed[i].row) == Url(keyed[i - 1].row);
                m_urlRank[static_cast<std::size_t>(keyed[i].row)] =
                    same ? m_urlRank[static_cast<std::size_t>(keyed[i - 1].row)]
                         : static_cast<int>(i);
            }
        }
        return;
    }
    // Rows added since (a load into a list sorted by URL): sorted and merged in.
    std::vector<int> added(static_cast<std::size_t>(copied - ordered));
    std::iota(added.begin(), added.end(), ordered);
    std::sort(added.begin(), added.end(), textLess);
    std::vector<int> merged(static_cast<std::size_t>(copied));
    std::merge(m_byUrl.begin(), m_byUrl.end(), added.begin(), added.end(), merged.begin(),
               textLess);
    m_byUrl.swap(merged);
    m_urlRank.assign(static_cast<std::size_t>(copied), 0);
    for (std::size_t i = 1; i < m_byUrl.size(); ++i) {
        const int row = m_byUrl[i];
        const int before = m_byUrl[i - 1];
        m_urlRank[static_cast<std::size_t>(row)] = Url(row) == Url(before)
                                                       ? m_urlRank[static_cast<std::size_t>(before)]
                                                       : static_cast<int>(i);
    }
}

void UrlFilterProxy::Rebuild() {
    m_sourceCount = sourceModel() != nullptr ? sourceModel()->rowCount() : 0;
    m_passThrough = WantsPassThrough();
    if (m_passThrough) {
        // Nothing to follow: the copy would only go stale.
        ClearCopy();
        return;
    }
    if (m_copiedRows > m_sourceCount) {
        ClearCopy();
    }
    // Parts of the copy that the sort and filter no longer need are dropped; parts
    // they now need are read for every copied row, then every row is extended.
    if (m_haveUrls && !NeedsUrls()) {
        m_haveUrls = false;
        std::string().swap(m_urlBytes);
        std::vector<std::size_t>().swap(m_urlStart);
        std::vector<int>().swap(m_byUrl);
        std::vector<int>().swap(m_urlRank);
    }
    if (m_haveTextMatch && m_needle.empty()) {
        m_haveTextMatch = false;
        std::vector<std::uint8_t>().swap(m_textMatch);
    }
    const bool readStatuses = !m_haveStatuses;
    const bool readUrls = NeedsUrls() && !m_haveUrls;
    const bool readMatches = !m_needle.empty() && !m_haveTextMatch;
    if (readStatuses || readUrls || readMatches) {
        const bool keepUrls = m_haveUrls, keepMatches = m_haveTextMatch;
        m_haveStatuses = readStatuses;
        m_haveUrls = readUrls;
        m_haveTextMatch = readMatches;
        if (readStatuses) {
            m_statusId.clear();
            m_statusId.reserve(static_cast<std::size_t>(m_sourceCount));
        }
        if (readUrls) {
            m_urlBytes.clear();
            m_urlBytes.reserve(static_cast<std::size_t>(m_sourceCount) * 48);
            m_urlStart.assign(1, 0);
            m_urlStart.reserve(static_cast<std::size_t>(m_sourceCount) + 1);
        }
        if (readMatches) {
            m_textMatch.clear();
            m_textMatch.reserve(static_cast<std::size_t>(m_sourceCount));
        }
        ReadRows(0, m_copiedRows);
        m_haveStatuses = true;
        m_haveUrls = keepUrls || readUrls;
        m_haveTextMatch = keepMatches || readMatches;
    }
    ReadRows(m_copiedRows, m_sourceCount);
    m_copiedRows = m_sourceCount;
    if (NeedsUrls()) {
        OrderUrls();
    }
    for (std::size_t id = 0; id < m_statusTexts.size(); ++id) {
        m_statusPasses[id] = StatusPassesFilter(m_filter, m_statusTexts[id]) ? 1 : 0;
    }

    // The shown rows in order, without a comparison sort: URL order is known from
    // the ranks, statuses are few, and "#" is the list's own order. Rows with equal
    // keys keep the list's order in either direction.
    m_visible.clear();
    m_visible.reserve(static_cast<std::size_t>(m_sourceCount));
    const auto take = [this](int row) {
        if (Passes(row)) {
            m_visible.push_back(row);
        }
    };
    if (m_sortColumn == 1) {
        if (!m_descending) {
            std::for_each(m_byUrl.begin(), m_byUrl.end(), take);
        }
        for (std::size_t end = m_byUrl.size(); m_descending && end > 0;) {
            std::size_t begin = end - 1;
            const int rank = m_urlRank[static_cast<std::size_t>(m_byUrl[begin])];
            while (begin > 0 && m_urlRank[static_cast<std::size_t>(m_byUrl[begin - 1])] == rank) {
                --begin;
            }
            std::for_each(m_byUrl.begin() + static_cast<std::ptrdiff_t>(begin),
                          m_byUrl.begin() + static_cast<std::ptrdiff_t>(end), take);
            end = begin;
        }
    } else if (m_sortColumn == kStatusColumn) {
        std::vector<std::vector<int>> byRank(m_statusTexts.size());
        for (int row = 0; row < m_sourceCount; ++row) {
            if (Passes(row)) {
                const std::uint16_t id = m_statusId[static_cast<std::size_t>(row)];
                byRank[static_cast<std::size_t>(m_statusRank[id])].push_back(row);
            }
        }
        if (m_descending) {
            std::reverse(byRank.begin(), byRank.end());
        }
        for (const std::vector<int>& rows : byRank) {
            m_visible.insert(m_visible.end(), rows.begin(), rows.end());
        }
    } else {
        for (int row = 0; row < m_sourceCount; ++row) {
            take(row);
        }
        if (m_descending) {
            std::reverse(m_visible.begin(), m_visible.end());
        }
    }
}

} // namespace tarnwick
