// The filter above the list: which rows to show by their status, part of a URL
// they must hold (applied once typing settles, since a million rows are filtered),
// and how many rows the filter lets through.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QAbstractItemModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace tarnwick {

class UrlFilterProxy;

// UI thread only. The widgets are children of `parent`; `rows` is the model behind
// `proxy`, which counts every row of the list.
class ListFilterBar : public QObject {
    Q_OBJECT
public:
    ListFilterBar(UrlFilterProxy* proxy, const QAbstractItemModel* rows, QWidget* parent);

    QComboBox* Choice() const { return m_choice; }
    QLineEdit* Box() const { return m_box; }
    QLabel* ShownRowsLabel() const { return m_shownRows; }

    // "N of M rows shown" while a filter hides rows, "No row matches" when it hides
    // all, "" with no filter in force.
    QString ShownRowsText() const;
    void ShowShownRows();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    UrlFilterProxy* m_proxy;
    const QAbstractItemModel* m_rows;
    QComboBox* m_choice = nullptr;
    QLineEdit* m_box = nullptr;
    QTimer m_settleTimer;       // types settle before a million rows are filtered
    QString m_appliedUrlFilter; // the URL filter in force
    QLabel* m_shownRows = nullptr;
};

} // namespace tarnwick
