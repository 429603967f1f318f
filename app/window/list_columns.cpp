#include "app/window/list_columns.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace tarnwick {

int WidthToFit(const QFontMetrics& metrics, const QString& sample, int minimum) {
    // A cell's text margins and a sunken pane's frame take about a character on
    // each side.
    const int margins = 2 * metrics.averageCharWidth() + 4;
    return std::max(minimum, metrics.horizontalAdvance(sample) + margins);
}

StatusFitDelegate::StatusFitDelegate(int statusColumn, QObject* parent)
    : QStyledItemDelegate(parent), m_nStatusColumn(statusColumn) {}

int StatusFitDelegate::TextWidth(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
    // The style insets a cell's text twice by this margin on each side (the text
    // rectangle, then the text within it), and the grid takes a pixel.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    return option.fontMetrics.horizontalAdvance(text) + 4 * margin + 1;
}

void StatusFitDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != m_nStatusColumn) {
        return;
    }
    const int wanted = TextWidth(option, index);
    // Asked once per width: the view decides whether to grow (up to its limit).
    if (wanted > option.rect.width() && wanted > m_nAskedWidth) {
        m_nAskedWidth = wanted;
        emit statusWidthWanted(wanted);
    }
}

bool StatusFitDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event != nullptr && view != nullptr && event->type() == QEvent::ToolTip &&
        index.isValid() && index.data(Qt::ToolTipRole).isNull() &&
        TextWidth(option, index) > option.rect.width()) {
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace tarnwick
