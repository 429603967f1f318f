/*
 * Maps the selected shown rows to list rows, joins URLs into text, and catches the list's copy and
 * menu keys. ListKeys only recognises the keys; the work is done by the two callbacks it was
 * given.
 */
#include "app/window/list_shortcuts.h"

#include "app/window/url_filter_proxy.h"
#include "platform/native_text.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QTableView>
#include <algorithm>

namespace tarnwick {
namespace {

bool IsMenuKey(const QKeyEvent& key) {
    // Some keys arrive with the keypad flag set, which must not spoil the exact comparison below.
    // Ctrl+Shift+F10 does not match.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

} // namespace

std::vector<int> SelectedListRows(const QItemSelectionModel& selection,
                                  const UrlFilterProxy& proxy) {
    // Ranges rather than selectedRows(): Ctrl+A on a million rows is one range.
    std::vector<int> shown;
    for (const QItemSelectionRange& range : selection.selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            shown.push_back(row);
        }
    }
    // Ranges come in no set order and can share rows: 4-6 and 2-4 give 4, 5, 6, 2, 3, 4, which
    // becomes 2 to 6. Sorting must come first, as unique() drops only neighbouring duplicates.
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    std::vector<int> rows;
    rows.reserve(shown.size());
    for (const int row : shown) {
        const int listRow = proxy.SourceRow(row);
        // A negative result means no list row stands behind the shown one, so it is skipped.
        if (listRow >= 0) {
            rows.push_back(listRow);
        }
    }
    return rows;
}

QString UrlLines(const std::vector<int>& rows, const std::function<std::string(int)>& urlOf) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += urlOf(rows[i]);
    }
    return platform::QStringOfText(text);
}

ListKeys::ListKeys(QTableView* view, std::function<void()> copy, std::function<void(int)> openMenu)
    : QObject(view), m_view(view), m_copy(std::move(copy)), m_openMenu(std::move(openMenu)) {
    // The view is also the parent, so this filter is destroyed along with it.
    view->installEventFilter(this);
}

bool ListKeys::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_view ||
        (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)) {
        return QObject::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool copy = key->matches(QKeySequence::Copy);
    if (!copy && !IsMenuKey(*key)) {
        return QObject::eventFilter(watched, event);
    }
    // Qt asks with ShortcutOverride before it sends the KeyPress; acting only on the latter runs
    // the callback once per press.
    if (event->type() == QEvent::ShortcutOverride) {
        // Claims the key for the list, ahead of any window shortcut.
        event->accept();
        return true;
    }
    event->accept();
    if (copy) {
        m_copy();
    } else {
        m_openMenu(m_view->currentIndex().isValid() ? m_view->currentIndex().row() : -1);
    }
    return true;
}

} // namespace tarnwick
