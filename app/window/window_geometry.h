// Remembering the main window between sessions: its size, position and
// maximised state, and the widths of the list's columns that the user sizes
// ("#" and "Status"; "Url" takes what is left).
#pragma once

class QHeaderView;
class QSettings;
class QWidget;

namespace tarnwick {

void SaveWindowGeometry(QSettings& settings, const QWidget& window, const QHeaderView& header);

// Restores what SaveWindowGeometry stored; false, changing nothing, when nothing
// usable was stored. Column widths outside a sane range are ignored.
bool RestoreWindowGeometry(const QSettings& settings, QWidget& window, QHeaderView& header);

} // namespace tarnwick
