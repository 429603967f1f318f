// Sorting and filtering of the URL list: a proxy between the list model and
// the view.
//
// With no sort (or "#" ascending) and no filter it passes the list model
// through row for row, at no cost. Otherwise it keeps its own copy of what it
// sorts and filters by: each row's status (as a small number), its URL while
// the list is sorted by URL, and whether the URL holds the filter text. The
// copy is read in one pass through `RowReader`, one short store lock a row,
// so a sort never calls into the store per comparison and a worker waits at
// most for one row's copy. A sort by URL then ranks the rows once, so that
// later steps compare numbers. Afterwards it follows the model's coalesced
// refresh steps: a step re-reads the statuses of the changed range, takes out
// the rows whose place or membership changed in one pass, and puts those that
// pass the filter back at places found by binary search.
//
// UI thread only, like the model.
#pragma once

#include "app/window/row_filter.h"

#include <QAbstractProxyModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// How the proxy reads a row of the source (any row below the source's row count).
struct RowReader {
    std::function<std::string(int row)> url;
    std::function<std::string(int row)> status;
};

class UrlFilterProxy : public QAbstractProxyModel {
    Q_OBJECT
public:
    explicit UrlFilterProxy(RowReader reader, QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* source) override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;
    // Column 0 sorts by the row's place in the list, 1 by URL (byte order), 2 by
    // status text; rows that compare equal keep their list order. A column below 0
    // is the list order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    void SetRowFilter(RowFilter filter);
    RowFilter GetRowFilter() const { return m_filter; }
    // Shows only rows whose URL holds `text` (UTF-8, either case for ASCII letters).
    void SetUrlFilter(const QString& text);

    // The list row shown at `proxyRow`, or -1.
    int SourceRow(int proxyRow) const;
    // Where list row `sourceRow` is shown, or -1 when the filter hides it.
    int ProxyRow(int sourceRow) const;
    // True while no sort or filter is in force and rows pass through as they are.
    bool IsPassThrough() const { return m_passThrough; }

signals:
    // A new list (the rows were cleared) ended a sort by URL: keeping URL order
    // while a million rows stream in would stall the window, so the new list
    // shows in its own order until the header is clicked again.
    void urlSortDropped();

private:
    // The columns: "#", URL and status.
    static constexpr int kColumns = 3;
    static constexpr int kStatusColumn = 2;

    // Persistent indexes (selection, current row) follow their rows through a
    // re-sort or re-filter: Begin notes their source rows, End moves them.
    struct LayoutChange {
        QModelIndexList before;
        std::vector<int> sourceRows;
    };
    LayoutChange BeginLayoutChange();
    void EndLayoutChange(const LayoutChange& change);
    void OnRowsAboutToBeInserted(const QModelIndex& parent, int first, int last);
    void OnRowsInserted(const QModelIndex& parent, int first, int last);
    void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                       const QList<int>& roles);
    void OnAboutToBeReset();
    void OnReset();

    bool WantsPassThrough() const;
    bool NeedsUrls() const { return m_sortColumn == 1; }
    // Rebuilds the shown rows from the copy (extending or dropping parts of the
    // copy as the sort and filter need); emits nothing.
    void Rebuild();
    // Rebuild between layout signals, keeping selections and the current row.
    void Relayout();
    // Takes in a refresh step: statuses of rows first..last (-1: none) may have
    // changed, and the source now has `sourceCount` rows.
    void Absorb(int first, int last, int sourceCount);
    void ReadRows(int from, int to);
    void ClearCopy();
    std::uint16_t InternStatus(const std::string& status);
    void RefreshStatusTables();
    bool Passes(int row) const;
    bool Less(int a, int b) const;
    std::string_view Url(int row) const;
    // Brings the URL order and ranks up to every copied URL: a full sort the first
    // time, later a sort of the new rows merged in.
    void OrderUrls();

    RowReader m_reader;
    bool m_passThrough = true;
    int m_sourceCount = 0;
    int m_sortColumn = -1;
    bool m_descending = false;
    RowFilter m_filter = RowFilter::All;
    std::string m_needle; // UTF-8

    // The copy; its vectors hold m_copiedRows entries when present.
    int m_copiedRows = 0;
    bool m_haveStatuses = false;
    bool m_haveUrls = false;
    bool m_haveTextMatch = false;
    std::vector<std::uint16_t> m_statusId;
    std::string m_urlBytes;              // every copied URL, one after another
    std::vector<std::size_t> m_urlStart; // row i's URL starts at [i], ends at [i + 1]
    std::vector<std::uint8_t> m_textMatch;
    // While sorting by URL: the copied rows in URL order, and each row's rank in
    // it (equal URLs share one), so that later steps compare numbers, not text.
    std::vector<int> m_byUrl;
    std::vector<int> m_urlRank;

    // Distinct statuses seen since the last reset (there are few), their order
    // by text and whether the filter passes them.
    std::vector<std::string> m_statusTexts;
    std::unordered_map<std::string, std::uint16_t> m_statusIds;
    std::vector<int> m_statusRank;
    std::vector<std::uint8_t> m_statusPasses;

    std::vector<int> m_visible;        // shown row -> list row
    std::vector<std::uint8_t> m_moved; // scratch marks for a refresh step
    std::vector<int> m_spare;          // the last order's storage, reused
};

} // namespace tarnwick
