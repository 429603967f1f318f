// The list view's model: shows the row store, and catches up with it on the
// UI thread in one step per refresh (one insert per new range, one
// dataChanged per changed range, a reset after the rows were cleared).
// Rows are coloured by their status; a failed row's status cell has its reason
// as its tooltip.
#pragma once

#include "core/row_store.h"

#include <QAbstractTableModel>

namespace tarnwick {

class UrlListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit UrlListModel(RowStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // UI thread only.
    void CatchUp();
    // UI thread: colours rows for a dark palette (light text on dark backgrounds).
    void SetDarkPalette(bool dark);

private:
    RowStore& m_store;
    int m_nShownRows = 0;
    bool m_bDarkPalette = false;
};

} // namespace tarnwick
