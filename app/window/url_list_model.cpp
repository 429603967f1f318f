#include "app/window/url_list_model.h"

namespace tarnwick {

namespace {
constexpr const char* kHeaders[] = {"#", "Url", "Status"};
}

UrlListModel::UrlListModel(RowStore& store, QObject* parent)
    : QAbstractTableModel(parent), m_store(store) {}

int UrlListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_nShownRows;
}

int UrlListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant UrlListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid()) {
        return {};
    }
    const std::string text = m_store.CellText(index.row(), index.column());
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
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
    if (changes.reset) {
        beginResetModel();
        m_nShownRows = changes.rowCount;
        endResetModel();
        return;
    }
    if (changes.firstChanged >= 0 && changes.lastChanged >= changes.firstChanged) {
        emit dataChanged(index(changes.firstChanged, 2), index(changes.lastChanged, 2));
    }
    if (changes.rowCount > m_nShownRows) {
        beginInsertRows({}, m_nShownRows, changes.rowCount - 1);
        m_nShownRows = changes.rowCount;
        endInsertRows();
    }
}

} // namespace tarnwick
