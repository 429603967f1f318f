#include "app/window/url_filter_proxy.h"

#include "app/window/verdict_colours.h"

#include <algorithm>
#include <numeric>

namespace tarnwick {
namespace {

constexpr int kColumns = 3;
constexpr int kStatusColumn = 2;

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool StatusPassesFilter(RowFilter filter, const std::string& status) {
    switch (filter) {
    case RowFilter::All:
        return true;
    case RowFilter::Threats:
        return LookOfStatus(status) == StatusLook::Threat;
    case RowFilter::CheckFailed:
        return LookOfStatus(status) == StatusLook::Failed;
    case RowFilter::Good:
        return status == "good";
    case RowFilter::NotChecked:
        return status.empty() || LookOfStatus(status) == StatusLook::Checking;
    }
    return true;
}

bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return true;
    }
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
    return it != haystack.end();
}

UrlFilterProxy::UrlFilterProxy(RowReader reader, QObject* parent)
    : QAbstractProxyModel(parent), m_reader(std::move(reader)) {}

void UrlFilterProxy::setSourceModel(QAbstractItemModel* source) {
    beginResetModel();
    if (sourceModel() != nullptr) {
        disconnect(sourceModel(), nullptr, this, nullptr);
    }
    QAbstractProxyModel::setSourceModel(source);
    if (source != nullptr) {
        connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                &UrlFilterProxy::OnRowsAboutToBeInserted);
        connect(source, &QAbstractItemModel::rowsInserted, this, &UrlFilterProxy::OnRowsInserted);
        connect(source, &QAbstractItemModel::dataChanged, this, &UrlFilterProxy::OnDataChanged);
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
                &UrlFilterProxy::OnAboutToBeReset);
        connect(source, &QAbstractItemModel::modelReset, this, &UrlFilterProxy::OnReset);
    }
    ClearCopy();
    Rebuild();
    endResetModel();
}

QModelIndex UrlFilterProxy::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || row >= rowCount() || column < 0 || column >= kColumns) {
        return {};
    }
    return createIndex(row, column);
}

QModelIndex UrlFilterProxy::parent(const QModelIndex&) const {
    return {};
}

int UrlFilterProxy::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) {
        return 0;
    }
    return m_passThrough ? m_sourceCount : static_cast<int>(m_visible.size());
}

int UrlFilterProxy::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

bool UrlFilterProxy::hasChildren(const QModelIndex& parent) const {
    return !parent.isValid() && rowCount() > 0;
}

QVariant UrlFilterProxy::headerData(int section, Qt::Orientation orientation, int role) const {
    // Columns are never reordered; asking the source directly keeps the headers
    // while the filter shows no row.
    if (sourceModel() == nullptr || orientation != Qt::Horizontal) {
        return {};
    }
    return sourceModel()->headerData(section, orientation, role);
}

QModelIndex UrlFilterProxy::mapToSource(const QModelIndex& proxyIndex) const {
    if (!proxyIndex.isValid() || sourceModel() == nullptr) {
        return {};
    }
    const int row = SourceRow(proxyIndex.row());
    return row < 0 ? QModelIndex() : sourceModel()->index(row, proxyIndex.column());
}

QModelIndex UrlFilterProxy::mapFromSource(const QModelIndex& sourceIndex) const {
    if (!sourceIndex.isValid()) {
        return {};
    }
    const int row = ProxyRow(sourceIndex.row());
    return row < 0 ? QModelIndex() : index(row, sourceIndex.column());
}

int UrlFilterProxy::SourceRow(int proxyRow) const {
    if (proxyRow < 0 || proxyRow >= rowCount()) {
        return -1;
    }
    return m_passThrough ? proxyRow : m_visible[static_cast<std::size_t>(proxyRow)];
}

int UrlFilterProxy::ProxyRow(int sourceRow) const {
    if (sourceRow < 0 || sourceRow >= m_sourceCount) {
        return -1;
    }
    if (m_passThrough) {
        return sourceRow;
    }
    // The shown rows are in Less order, so a binary search finds a row; this keeps
    // refresh steps free of a list-row-to-shown-row table to renumber.
    if (sourceRow >= m_copiedRows || !Passes(sourceRow)) {
        return -1;
    }
    const auto at = std::lower_bound(m_visible.begin(), m_visible.end(), sourceRow,
                                     [this](int a, int b) { return Less(a, b); });
    return at != m_visible.end() && *at == sourceRow ? static_cast<int>(at - m_visible.begin())
                                                     : -1;
}

void UrlFilterProxy::sort(int column, Qt::SortOrder order) {
    const bool descending = order == Qt::DescendingOrder;
    if (column == m_sortColumn && descending == m_descending) {
        return;
    }
    m_sortColumn = column >= 0 && column < kColumns ? column : -1;
    m_descending = descending;
    Relayout();
}

void UrlFilterProxy::SetRowFilter(RowFilter filter) {
    if (filter == m_filter) {
        return;
    }
    m_filter = filter;
    Relayout();
}

void UrlFilterProxy::SetUrlFilter(const QString& text) {
    std::string needle = text.toUtf8().toStdString();
    if (needle == m_needle) {
        return;
    }
    m_needle = std::move(needle);
    m_haveTextMatch = false;
    Relayout();
}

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

void UrlFilterProxy::Relayout() {
    const LayoutChange change = BeginLayoutChange();
    Rebuild();
    EndLayoutChange(change);
}

UrlFilterProxy::LayoutChange UrlFilterProxy::BeginLayoutChange() {
    emit layoutAboutToBeChanged();
    LayoutChange change;
    change.before = persistentIndexList();
    change.sourceRows.reserve(static_cast<std::size_t>(change.before.size()));
    for (const QModelIndex& index : change.before) {
        change.sourceRows.push_back(SourceRow(index.row()));
    }
    return change;
}

void UrlFilterProxy::EndLayoutChange(const LayoutChange& change) {
    QModelIndexList after;
    after.reserve(change.before.size());
    for (qsizetype i = 0; i < change.before.size(); ++i) {
        const int shown = ProxyRow(change.sourceRows[static_cast<std::size_t>(i)]);
        after.append(shown < 0 ? QModelIndex() : index(shown, change.before[i].column()));
    }
    changePersistentIndexList(change.before, after);
    emit layoutChanged();
}

void UrlFilterProxy::Absorb(int first, int last, int sourceCount) {
    // Rows whose status changed and whose place or membership depends on it.
    std::vector<int> moved;
    const bool statusMatters = m_filter != RowFilter::All || m_sortColumn == kStatusColumn;
    bool statusChanged = false;
    const int known = m_copiedRows;
    if (first >= 0) {
        std::string lastStatus;
        std::uint16_t lastId = 0xFFFF;
        for (int row = std::max(first, 0); row <= last && row < known; ++row) {
            std::string status = m_reader.status(row);
            if (lastId == 0xFFFF || status != lastStatus) {
                lastId = InternStatus(status);
                lastStatus = std::move(status);
            }
            std::uint16_t& id = m_statusId[static_cast<std::size_t>(row)];
            if (id != lastId) {
                id = lastId;
                statusChanged = true;
                if (statusMatters) {
                    moved.push_back(row);
                }
            }
        }
    }
    if (moved.empty() && sourceCount <= known) {
        if (statusChanged && rowCount() > 0) {
            emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
        }
        return;
    }

    ReadRows(known, sourceCount);
    if (NeedsUrls()) {
        OrderUrls();
    }
    std::vector<int> incoming;
    for (const int row : moved) {
        if (Passes(row)) {
            incoming.push_back(row);
        }
    }
    for (int row = known; row < sourceCount; ++row) {
        if (Passes(row)) {
            incoming.push_back(row);
        }
    }
    std::sort(incoming.begin(), incoming.end(), [this](int a, int b) { return Less(a, b); });

    const LayoutChange change = BeginLayoutChange();

    // Takes the moved rows out (the rest keep their order, as their keys did not
    // change), then puts each incoming row in at its place, found by a binary
    // search, copying the rows between in blocks.
    if (!moved.empty()) {
        m_moved.resize(static_cast<std::size_t>(sourceCount));
        for (const int row : moved) {
            m_moved[static_cast<std::size_t>(row)] = 1;
        }
        m_visible.erase(
            std::remove_if(m_visible.begin(), m_visible.end(),
                           [this](int row) { return m_moved[static_cast<std::size_t>(row)] != 0; }),
            m_visible.end());
        for (const int row : moved) {
            m_moved[static_cast<std::size_t>(row)] = 0;
        }
    }
    const auto less = [this](int a, int b) { return Less(a, b); };
    // The old order's storage is kept for the next step: a fresh vector of
    // millions of entries at every step would cost page faults each time.
    std::vector<int> merged = std::move(m_spare);
    merged.clear();
    merged.reserve(m_visible.size() + incoming.size());
    auto from = m_visible.begin();
    for (const int row : incoming) {
        const auto at = std::upper_bound(from, m_visible.end(), row, less);
        merged.insert(merged.end(), from, at);
        merged.push_back(row);
        from = at;
    }
    merged.insert(merged.end(), from, m_visible.end());
    m_visible.swap(merged);
    m_spare = std::move(merged);
    m_copiedRows = m_sourceCount = sourceCount;

    EndLayoutChange(change);
}

void UrlFilterProxy::OnRowsAboutToBeInserted(const QModelIndex& parent, int first, int last) {
    if (m_passThrough && !parent.isValid()) {
        beginInsertRows({}, first, last);
    }
}

void UrlFilterProxy::OnRowsInserted(const QModelIndex& parent, int, int) {
    if (parent.isValid()) {
        return;
    }
    if (m_passThrough) {
        m_sourceCount = sourceModel()->rowCount();
        endInsertRows();
        return;
    }
    Absorb(-1, -1, sourceModel()->rowCount());
}

void UrlFilterProxy::OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles) {
    if (!topLeft.isValid() || !bottomRight.isValid()) {
        return;
    }
    if (m_passThrough) {
        emit dataChanged(index(topLeft.row(), topLeft.column()),
                         index(bottomRight.row(), bottomRight.column()), roles);
        return;
    }
    Absorb(topLeft.row(), bottomRight.row(), m_sourceCount);
}

void UrlFilterProxy::OnAboutToBeReset() {
    beginResetModel();
}

void UrlFilterProxy::OnReset() {
    const bool dropUrlSort = m_sortColumn == 1;
    if (dropUrlSort) {
        m_sortColumn = -1;
        m_descending = false;
    }
    ClearCopy();
    Rebuild();
    endResetModel();
    if (dropUrlSort) {
        emit urlSortDropped();
    }
}

} // namespace tarnwick
