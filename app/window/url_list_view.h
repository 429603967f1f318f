// How the URL list looks and sizes its columns.
#pragma once

class QTableView;

namespace tarnwick {

// UI thread, once the view has its model: report look, full-row selection of any
// number of rows, fixed row heights so a million rows stay fast, sorting by a click
// on a header, and column widths for the screen; the status column grows to fit the
// longest status it has drawn, up to the longest threat type.
void SetUpUrlListView(QTableView* view);

} // namespace tarnwick
