/*
 * Presents the row store as a flat three-column table. The row count is a snapshot that moves on
 * in CatchUp, while texts, tooltips and colours are read from the store whenever a view asks for
 * them. New rows therefore stay out of the view until CatchUp announces them.
 */
#include "app/window/url_list_model.h"

#include "app/window/shown_text.h"
#include "app/window/verdict_colours.h"

namespace tarnwick {

namespace {
constexpr const char* kHeaders[] = {"#", "Url", "Status"};
}

UrlListModel::UrlListModel(RowStore& store, QObject* parent)
    : QAbstractTableModel(parent), m_store(store) {}

int UrlListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children. At the top level this is the last
    // announced count, which may lag behind the store.
    return parent.isValid() ? 0 : m_nShownRows;
}

int UrlListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant UrlListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // One byte past what is shown tells ShownText that the text goes on.
        return ShownText(m_store.CellText(index.row(), index.column(), kMaxShownBytes + 1));
    case Qt::ToolTipRole: {
        if (index.column() != 2) {
            return {};
        }
        const std::string failure = m_store.GetRowFailure(index.row());
        if (failure.empty()) {
            return {};
        }
        return ShownText(failure);
    }
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
        // The status column is read whichever column is asked for, so a row has one colour across
        // its width.
        const StatusLook look = LookOfStatus(m_store.CellText(index.row(), 2, kMaxShownBytes));
        if (look == StatusLook::Plain) {
            return {};
        }
        const RowColours colours = ColoursFor(look, m_bDarkPalette);
        return role == Qt::ForegroundRole ? colours.text : colours.background;
    }
    default:
        return {};
    }
}

void UrlListModel::SetDarkPalette(bool dark) {
    if (dark == m_bDarkPalette) {
        return;
    }
    m_bDarkPalette = dark;
    // Without rows the last index would be row -1, which is not valid.
    if (m_nShownRows > 0) {
        emit dataChanged(index(0, 0), index(m_nShownRows - 1, 2));
    }
}

QVariant UrlListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section > 2) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return QString::fromLatin1(kHeaders[section]);
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

void UrlListModel::CatchUp() {
    const RowStore::Changes changes = m_store.TakeChanges();
    // A reset makes views read everything again, so the changed and added ranges need no signals
    // of their own.
    if (changes.reset) {
        beginResetModel();
        m_nShownRows = changes.rowCount;
        endResetModel();
        return;
    }
    if (changes.firstChanged >= 0 && changes.lastChanged >= changes.firstChanged) {
        emit dataChanged(index(changes.firstChanged, 0), index(changes.lastChanged, 2));
    }
    // The count must change between the begin and end calls. With 100 rows shown and 130 stored,
    // rows 100 to 129 are inserted.
    if (changes.rowCount > m_nShownRows) {
        beginInsertRows({}, m_nShownRows, changes.rowCount - 1);
        m_nShownRows = changes.rowCount;
        endInsertRows();
    }
}

} // namespace tarnwick
