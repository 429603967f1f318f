/*
 * Feeds two inputs into one proxy: the status choice goes through at once, the URL text only when
 * the settle timer runs out. Both paths end in ShowShownRows(), and so do the proxy's row, reset
 * and layout signals, so the count label follows the list as well as the filter.
 */
#include "app/window/list_filter_bar.h"

#include "app/window/pane_texts.h"
#include "app/window/row_filter.h"
#include "app/window/url_filter_proxy.h"

#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>

namespace tarnwick {
namespace {

constexpr int kFilterSettleMs = 250;
// In the order of RowFilter.
constexpr const char* kFilterNames[] = {"All", "Threats", "Check failed", "Good", "Not checked"};

} // namespace

ListFilterBar::ListFilterBar(UrlFilterProxy* proxy, const QAbstractItemModel* rows, QWidget* parent)
    : QObject(parent), m_proxy(proxy), m_rows(rows) {
    m_choice = new QComboBox(parent);
    for (const char* name : kFilterNames) {
        m_choice->addItem(QString::fromLatin1(name));
    }
    m_choice->setAccessibleName(QStringLiteral("Show rows"));
    // The index is cast straight to RowFilter, which is why the names must keep that order.
    // Connecting after the items are added matters, since adding the first one already changes the
    // index.
    connect(m_choice, &QComboBox::currentIndexChanged, this,
            [this](int choice) { m_proxy->SetRowFilter(static_cast<RowFilter>(choice)); });
    m_box = new QLineEdit(parent);
    m_box->setPlaceholderText(QStringLiteral("Part of a URL (Ctrl+F)"));
    m_box->setClearButtonEnabled(true);
    m_box->setAccessibleName(QStringLiteral("Filter URLs"));
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(kFilterSettleMs);
    // Starting a running timer restarts it: three letters typed 100 ms apart filter once, 250 ms
    // after the last.
    connect(m_box, &QLineEdit::textChanged, &m_settleTimer, qOverload<>(&QTimer::start));
    connect(&m_settleTimer, &QTimer::timeout, this, [this] {
        // Stored before the proxy is told, because a row signal sent during filtering calls
        // ShowShownRows(), which reads it.
        m_appliedUrlFilter = m_box->text();
        m_proxy->SetUrlFilter(m_appliedUrlFilter);
        ShowShownRows();
    });
    // Slots run in the order they were connected, so the proxy has its new row filter before the
    // label is computed.
    connect(m_choice, &QComboBox::currentIndexChanged, this, &ListFilterBar::ShowShownRows);
    // Alt+W, the Show label's key, opens the list of choices rather than only focusing it.
    m_choice->installEventFilter(this);
    m_shownRows = new QLabel(parent);
    m_shownRows->setAccessibleName(QStringLiteral("Rows shown"));
    for (const auto signal :
         {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(m_proxy, signal, this, &ListFilterBar::ShowShownRows);
    }
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &ListFilterBar::ShowShownRows);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &ListFilterBar::ShowShownRows);
}

QString ListFilterBar::ShownRowsText() const {
    const bool filtered =
        m_proxy->GetRowFilter() != RowFilter::All || !m_appliedUrlFilter.isEmpty();
    return tarnwick::ShownRowsText(filtered, filtered ? m_proxy->rowCount() : 0,
                                   filtered ? m_rows->rowCount() : 0);
}

void ListFilterBar::ShowShownRows() {
    const QString text = ShownRowsText();
    if (m_shownRows->text() != text) {
        m_shownRows->setText(text);
    }
}

bool ListFilterBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_choice && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::ShortcutFocusReason) {
        // The zero timer opens the list only after this focus event has been handled.
        QTimer::singleShot(0, m_choice, &QComboBox::showPopup);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwick
