// Column and pane widths that follow what they show: "#" and the count panes
// fit seven-digit numbers, and the status column grows to the longest status
// painted, up to a limit past which statuses are cut short with "..." and
// shown whole in a tooltip.
#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;
class QString;

namespace tarnwick {

// The wider of `minimum` and what `sample` needs in `metrics`, with room for
// the cell's or pane's margins.
int WidthToFit(const QFontMetrics& metrics, const QString& sample, int minimum);

// Paints the list's cells as usual; asks (through statusWidthWanted) for a wider
// status column when a status does not fit, and shows a cut-short cell's whole
// text as its tooltip.
class StatusFitDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    StatusFitDelegate(int statusColumn, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    // Emitted (queued) while painting a status that needs `width` pixels.
    void statusWidthWanted(int width) const;

private:
    int TextWidth(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    int m_nStatusColumn;
    mutable int m_nAskedWidth = 0;
};

} // namespace tarnwick
