/*
 * Saves and restores the window's geometry and two column widths under separate keys, so either
 * can be restored without the other.
 */
#include "app/window/window_geometry.h"

#include <QHeaderView>
#include <QSettings>
#include <QVariant>
#include <QWidget>
#include <iterator>

namespace tarnwick {
namespace {

const char* const kGeometryKey = "window/geometry";
const char* const kColumnsKey = "window/columnWidths";
// Widths are stored in this order and matched by position on restoring, so both functions depend
// on it.
constexpr int kSizedColumns[] = {0, 2};
constexpr int kMinColumnWidth = 16;
constexpr int kMaxColumnWidth = 4000;

} // namespace

void SaveWindowGeometry(QSettings& settings, const QWidget& window, const QHeaderView& header) {
    settings.setValue(kGeometryKey, window.saveGeometry());
    QVariantList widths;
    for (const int column : kSizedColumns) {
        widths.append(header.sectionSize(column));
    }
    settings.setValue(kColumnsKey, widths);
    // Writes the settings out now instead of at some later point.
    settings.sync();
}

bool RestoreWindowGeometry(const QSettings& settings, QWidget& window, QHeaderView& header) {
    bool restored = false;
    const QByteArray geometry = settings.value(kGeometryKey).toByteArray();
    if (!geometry.isEmpty() && window.restoreGeometry(geometry)) {
        restored = true;
    }
    const QVariantList widths = settings.value(kColumnsKey).toList();
    // A list of another length cannot be matched to the columns and is ignored whole.
    if (widths.size() == static_cast<qsizetype>(std::size(kSizedColumns))) {
        for (qsizetype i = 0; i < widths.size(); ++i) {
            bool ok = false;
            const int width = widths[i].toInt(&ok);
            // Judged one by one: stored widths 60 and 9000 set column 0 to 60, leave column 2
            // alone and still return true.
            if (ok && width >= kMinColumnWidth && width <= kMaxColumnWidth) {
                header.resizeSection(kSizedColumns[i], width);
                restored = true;
            }
        }
    }
    return restored;
}

} // namespace tarnwick
