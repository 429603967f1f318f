// Keys on the URL list: Ctrl+C copies the URLs of the selected rows, one a
// line; Shift+F10 and the Menu key open the row menu for the current row, as
// a right click on it would.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QItemSelectionModel;
class QTableView;

namespace tarnwick {

class UrlFilterProxy;

// The list rows of the selected shown rows, in the order they are shown.
std::vector<int> SelectedListRows(const QItemSelectionModel& selection,
                                  const UrlFilterProxy& proxy);

// The URLs of `rows`, one a line with no line end after the last, as the view
// shows them (the bytes read as the local 8-bit encoding).
QString UrlLines(const std::vector<int>& rows, const std::function<std::string(int)>& urlOf);

// Watches the list's keys (install on the view). `copy` runs for the copy key;
// `openMenu` runs with the current shown row (-1 for none) for Shift+F10 or Menu.
class ListKeys : public QObject {
    Q_OBJECT
public:
    ListKeys(QTableView* view, std::function<void()> copy, std::function<void(int)> openMenu);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* m_view;
    std::function<void()> m_copy;
    std::function<void(int)> m_openMenu;
};

} // namespace tarnwick
