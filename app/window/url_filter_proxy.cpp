/*
 * Maps the rows a view shows to list rows and back, and turns the source's signals into the
 * proxy's own. Changes of sort or filter go through Relayout, which rebuilds the order between
 * layout signals; inserts and data changes are forwarded in pass-through and otherwise merged by
 * Absorb. Both mappings rest on m_visible being in Less order and holding exactly the rows that
 * Passes accepts, so keys, m_visible and the row counts must agree before anyone is told of a
 * change.
 */
#include "app/window/url_filter_proxy.h"

#include <algorithm>

namespace tarnwick {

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
    // Rebuild reuses copied rows whenever the new source has at least as many, so the old source's
    // copy has to go first.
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
    // Rebuild empties m_visible in pass-through, so the count has to come from the source there.
    return m_passThrough ? m_sourceCount : static_cast<int>(m_visible.size());
}

int UrlFilterProxy::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

bool UrlFilterProxy::hasChildren(const QModelIndex& parent) const {
    // Answered from the shown rows: a filter that hides everything gives false even when the
    // source has rows.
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
    // With five rows and "#" descending, m_visible is 4,3,2,1,0 and list row 1 is found at
    // position 3. Less breaks ties by list row, so no two rows compare equal and the search can
    // land on one place only.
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
    // A column outside the table means list order, stored as -1.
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
    // The stored matches belong to the old text. Clearing the flag makes Rebuild test every copied
    // row again, while statuses and any URL order are kept.
    m_haveTextMatch = false;
    Relayout();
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
        // Noted as list rows because shown positions lose their meaning once m_visible is
        // replaced.
        change.sourceRows.push_back(SourceRow(index.row()));
    }
    return change;
}

void UrlFilterProxy::EndLayoutChange(const LayoutChange& change) {
    QModelIndexList after;
    after.reserve(change.before.size());
    for (qsizetype i = 0; i < change.before.size(); ++i) {
        const int shown = ProxyRow(change.sourceRows[static_cast<std::size_t>(i)]);
        // A row that the filter now hides gets an invalid index, which drops it from selections.
        after.append(shown < 0 ? QModelIndex() : index(shown, change.before[i].column()));
    }
    changePersistentIndexList(change.before, after);
    emit layoutChanged();
}

void UrlFilterProxy::Absorb(int first, int last, int sourceCount) {
    // Rows whose status changed and whose place or membership depends on it.
    std::vector<int> moved;
    // With neither a status filter nor a status sort, a new status changes no row's place, and a
    // repaint is enough.
    const bool statusMatters = m_filter != RowFilter::All || m_sortColumn == kStatusColumn;
    bool statusChanged = false;
    const int known = m_copiedRows;
    if (first >= 0) {
        std::string lastStatus;
        std::uint16_t lastId = 0xFFFF;
        // Rows from `known` on are not in the copy yet; ReadRows fetches their statuses below.
        for (int row = std::max(first, 0); row <= last && row < known; ++row) {
            std::string status = m_reader.status(row);
            // 0xFFFF stands for "no previous row", as InternStatus returns at most 0xFFFE. A run
            // of equal statuses is looked up once.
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

    // The new rows need their statuses, text matches and URL ranks before Passes and Less may be
    // asked about them. New rows are taken to be at the end of the list, whatever position the
    // source reported.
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

    // Must come before m_visible is touched, since the persistent indexes are resolved through the
    // old order. The status numbers changed above do not matter to SourceRow.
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
        // Only the marks that were set are cleared, so m_moved is all zero again without a pass
        // over the whole list.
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
    // For shown rows 0,2,5 in list order and incoming 3,6: 0,2 are copied, 3 added, 5 copied, 6
    // added. As incoming is sorted by Less too, each search can start where the last one ended.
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
    // ProxyRow rejects rows at or past either count, so both must grow before EndLayoutChange
    // looks up the new places.
    m_copiedRows = m_sourceCount = sourceCount;

    EndLayoutChange(change);
}

void UrlFilterProxy::OnRowsAboutToBeInserted(const QModelIndex& parent, int first, int last) {
    // Outside pass-through the new rows' places are not known yet; Absorb announces them later as
    // a layout change.
    if (m_passThrough && !parent.isValid()) {
        beginInsertRows({}, first, last);
    }
}

void UrlFilterProxy::OnRowsInserted(const QModelIndex& parent, int, int) {
    if (parent.isValid()) {
        return;
    }
    if (m_passThrough) {
        // rowCount answers from this in pass-through, so it has to grow before endInsertRows lets
        // views ask.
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
    // Columns and roles are ignored here: Absorb compares the statuses themselves to learn what
    // changed.
    Absorb(topLeft.row(), bottomRight.row(), m_sourceCount);
}

void UrlFilterProxy::OnAboutToBeReset() {
    // Stays open until OnReset, so the source clears its rows while views already know that their
    // indexes are void.
    beginResetModel();
}

void UrlFilterProxy::OnReset() {
    const bool dropUrlSort = m_sortColumn == 1;
    if (dropUrlSort) {
        m_sortColumn = -1;
        m_descending = false;
    }
    // The new list may be as long as the old one, and Rebuild would then keep the old rows'
    // statuses. The row filter and the filter text stay in force.
    ClearCopy();
    Rebuild();
    endResetModel();
    if (dropUrlSort) {
        // Sent after the reset has ended, so that a receiver finds the new order in place.
        emit urlSortDropped();
    }
}

} // namespace tarnwick
