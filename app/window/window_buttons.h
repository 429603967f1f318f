// The window's push buttons: which are enabled and what "Check Failed Again" says
// as the state has it, and the window's keys that press them.
#pragma once

#include "core/app_state.h"

#include <QString>

class QLineEdit;
class QPushButton;
class QWidget;

namespace tarnwick {

// The window's buttons; the first five come from the template, the last two are
// this program's own.
struct WindowButtons {
    QPushButton* load = nullptr;
    QPushButton* start = nullptr;
    QPushButton* stop = nullptr;
    QPushButton* checkFailedAgain = nullptr;
    QPushButton* openResults = nullptr;
    QPushButton* exportResults = nullptr;
    QPushButton* settings = nullptr;

    // nullptr for a button the template does not name.
    QPushButton* Get(Button button) const;
};

// UI thread: a push button that Enter does not press unless it has the focus, named
// `accessibleName` for screen readers.
QPushButton* MakeWindowButton(const QString& text, const QString& accessibleName, QWidget* parent);

// UI thread: the enabled states of a refresh step; after a stop the Check Failed
// Again button also checks the rows never reached, and says so.
void ShowButtonStates(const WindowButtons& buttons, const AppState::UiChanges& changes);

// UI thread: the keys of the whole window (the list's own keys are in ListKeys):
// Ctrl+O loads and Ctrl+Enter starts when their buttons are enabled, Ctrl+E exports,
// Ctrl+, opens the settings, Ctrl+Q closes the window as its close box does, and
// Ctrl+F goes to `filterBox`.
void AddWindowShortcuts(QWidget* window, const WindowButtons& buttons, QLineEdit* filterBox);

} // namespace tarnwick
