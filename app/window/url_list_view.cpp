/*
 * Sets up a table view once: selection, row height, sorting and starting widths. One connection
 * outlives the call and widens the status column as the delegate asks for more room.
 */
#include "app/window/url_list_view.h"

#include "app/window/list_columns.h"
#include "app/window/scaling.h"

#include <QHeaderView>
#include <QTableView>
#include <algorithm>

namespace tarnwick {
namespace {

constexpr int kColumnWidths[] = {50, 400, 120};
// The status column grows to fit its longest status up to this width (at 96 dpi):
// room for the longest threat type, POTENTIALLY_HARMFUL_APPLICATION.
constexpr int kStatusColumnLimit = 280;

} // namespace

void SetUpUrlListView(QTableView* view) {
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false); // Tab leaves the list for the buttons
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One height for all rows, taken from the font, spares the view measuring each row.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    QHeaderView* header = view->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    // Enabling sorting sorts at once by the header's current section. Section -1 set beforehand
    // keeps the rows in the model's order until a header is clicked.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    view->setSortingEnabled(true);
    const QFontMetrics listMetrics = view->fontMetrics();
    view->setColumnWidth(
        0, WidthToFit(listMetrics, QStringLiteral("9999999"), ScaleX(kColumnWidths[0])));
    view->setColumnWidth(1, ScaleX(kColumnWidths[1]));
    view->setColumnWidth(2, ScaleX(kColumnWidths[2]));
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    auto* delegate = new StatusFitDelegate(2, view);
    view->setItemDelegate(delegate);
    // Queued, so the column is resized from the event loop and not inside the delegate's own call.
    QObject::connect(
        delegate, &StatusFitDelegate::statusWidthWanted, view,
        [view](int width) {
            const int limit = ScaleX(kStatusColumnLimit);
            const int now = view->columnWidth(2);
            // The column never shrinks here. At 96 dpi, from 120, a wish for 300 gives 280; a
            // column the user dragged to 350 stays.
            if (width > now && now < limit) {
                view->setColumnWidth(2, std::min(width, limit));
            }
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick
