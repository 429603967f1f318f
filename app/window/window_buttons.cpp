/*
 * Maps button identifiers to widgets, applies the state's enabled flags to them and ties
 * window-wide keys to them. The keys go through the buttons' own clicks, so a key and a mouse
 * press run the same handlers and a disabled button blocks both.
 */
#include "app/window/window_buttons.h"

#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

namespace tarnwick {

QPushButton* WindowButtons::Get(Button button) const {
    // The export and settings buttons have no case here; callers reach them through their fields.
    switch (button) {
    case Button::Load:
        return load;
    case Button::Start:
        return start;
    case Button::Stop:
        return stop;
    case Button::CheckFailedAgain:
        return checkFailedAgain;
    case Button::OpenResults:
        return openResults;
    }
    return nullptr;
}

QPushButton* MakeWindowButton(const QString& text, const QString& accessibleName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(false);
    button->setAccessibleName(accessibleName);
    return button;
}

void ShowButtonStates(const WindowButtons& buttons, const AppState::UiChanges& changes) {
    buttons.load->setEnabled(changes.load);
    buttons.start->setEnabled(changes.start);
    // Shares the start flag, so both ways of beginning a run are enabled and disabled together.
    buttons.checkFailedAgain->setEnabled(changes.start);
    // A doubled ampersand shows as one; the single one makes F the access key in both texts.
    buttons.checkFailedAgain->setText(changes.rowsLeft
                                          ? QStringLiteral("Check &Failed && Remaining")
                                          : QStringLiteral("Check &Failed Again"));
    buttons.stop->setEnabled(changes.stop);
}

void AddWindowShortcuts(QWidget* window, const WindowButtons& buttons, QLineEdit* filterBox) {
    auto* open = new QShortcut(QKeySequence::Open, window);
    // Copies the button pointer, not the reference to `buttons`, because the lambda runs long
    // after this call returns. The button itself must live as long as the window.
    QObject::connect(open, &QShortcut::activated, window, [load = buttons.load] {
        if (load->isEnabled()) {
            load->click();
        }
    });
    // Return on the main keys and Enter on the keypad are different key codes, so each needs a
    // shortcut.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* start = new QShortcut(keys, window);
        QObject::connect(start, &QShortcut::activated, window, [button = buttons.start] {
            if (button->isEnabled()) {
                button->click();
            }
        });
    }
    auto* exportKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), window);
    // No enabled check is needed: click() does nothing on a disabled button.
    QObject::connect(exportKeys, &QShortcut::activated, buttons.exportResults, &QPushButton::click);
    auto* settingsKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), window);
    QObject::connect(settingsKeys, &QShortcut::activated, buttons.settings, &QPushButton::click);
    // Escape does not close the window (see CBrindlemarkDlg::keyPressEvent).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    QObject::connect(quit, &QShortcut::activated, window, &QWidget::close);
    auto* find = new QShortcut(QKeySequence::Find, window);
    QObject::connect(find, &QShortcut::activated, window, [filterBox] {
        filterBox->setFocus(Qt::ShortcutFocusReason);
        // With the old filter selected, typing replaces it.
        filterBox->selectAll();
    });
}

} // namespace tarnwick
