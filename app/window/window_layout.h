// Where the main window's controls go: the filter row above the list, the list,
// the template's bottom row of buttons and the status bar.
#pragma once

class QFont;
class QLabel;
class QStatusBar;
class QTableView;
class QWidget;

namespace tarnwick {

class ListFilterBar;
struct WindowButtons;

// The controls the window has built, each a child of the window.
struct WindowParts {
    QTableView* list = nullptr;
    const ListFilterBar* filter = nullptr;
    const WindowButtons* buttons = nullptr;
    QLabel* website = nullptr;
    QStatusBar* statusBar = nullptr;
};

// UI thread: lays `parts` out in `window` in the template's dialog units of
// `dialogFont`, makes the template's size the window's smallest and first size,
// and sets the order Tab goes through the controls.
void LayOutWindow(QWidget* window, const WindowParts& parts, const QFont& dialogFont);

} // namespace tarnwick
