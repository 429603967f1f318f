/*
 * Builds the main window from a dialog template, keeps it in step with the shared application
 * state, and turns clicks, keys and drops into signals. A state change on any thread travels
 * through StateChanged and the wake-up to a short timer, whose timeout runs Refresh on the UI
 * thread; only there are the list, panes, buttons, caption and queued messages brought up to date.
 * List row numbers and shown row numbers differ once a sort or filter applies, so the view's rows
 * are mapped through the proxy before they leave the window. The caption follows a load by
 * comparing list generations before and after it.
 */
#include "app/window/brindlemark_dlg.h"

#include "app/window/list_filter_bar.h"
#include "app/window/list_shortcuts.h"
#include "app/window/scaling.h"
#include "app/window/shown_text.h"
#include "app/window/status_view.h"
#include "app/window/url_filter_proxy.h"
#include "app/window/url_list_model.h"
#include "app/window/url_list_view.h"
#include "app/window/verdict_colours.h"
#include "app/window/website_label.h"
#include "app/window/window_layout.h"
#include "core/module_folder.h"
#include "platform/native_text.h"
#include "res/dialog_template.h"
#include "res/icon.h"
#include "res/resource_ids.h"
#include "urllist/url_file_loader.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QUrl>
#include <cstdint>

namespace tarnwick {
namespace {

// The timer is single-shot and started by the first wake-up, so a burst of changes costs at most
// one refresh in about 50 ms, or some 20 a second.
constexpr int kRefreshIntervalMs = 50;

} // namespace

// The order matters: the timer and wake-up exist first, then the widgets that Refresh uses, and
// the observer is registered last, because from that moment a worker may call StateChanged.
CBrindlemarkDlg::CBrindlemarkDlg(Settings settings, QWidget* parent)
    : QDialog(parent), m_state(std::move(settings)) {
    m_hIcon = res::AppIcon();
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CBrindlemarkDlg::Refresh);
    m_wake = std::make_unique<platform::EventLoopWake>(this, [this] {
        // A running timer is left alone: restarting it on every wake-up would push the timeout
        // back for as long as changes kept coming closer together than the interval, and the view
        // would not update.
        if (!m_refreshTimer.isActive()) {
            m_refreshTimer.start();
        }
    });
    if (!m_wake->Works()) {
        // Without a wake-up the view still catches up, on a steady tick.
        m_refreshTimer.setSingleShot(false);
        m_refreshTimer.start();
    }
    BuildControls();
    m_state.SetObserver(this);
}

CBrindlemarkDlg::~CBrindlemarkDlg() {
    // The threads end first because StateChanged uses m_wake from whichever thread made the
    // change. Only when none is left can the observer be detached and the wake-up destroyed.
    m_state.EndThreads();
    m_state.SetObserver(nullptr);
    m_wake.reset();
}

void CBrindlemarkDlg::BuildControls() {
    const res::DialogTemplate& tmpl = res::MainDialogTemplate();
    QFont dialogFont = font();
    dialogFont.setPointSize(tmpl.fontPointSize);
    setFont(dialogFont);
    // Template sizes are in dialog units, which scale with the font, so the converter is built
    // from the same font the window has just been given.
    const DialogUnits du(dialogFont);

    setWindowTitle(QString::fromLatin1(tmpl.caption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    // The template gives the controls, their texts and their smallest sizes;
    // layouts place them. Its group boxes only framed the fixed layout and are left out.
    for (const res::DialogControl& c : tmpl.controls) {
        QWidget* widget = nullptr;
        switch (c.kind) {
        case res::ControlKind::GroupBox:
            // Moves on to the next control, skipping the resize after the switch: a group box
            // leaves `widget` null.
            continue;
        case res::ControlKind::ListView:
            m_listUrls = new QTableView(this);
            widget = m_listUrls;
            break;
        case res::ControlKind::PushButton: {
            const QString text = QString::fromLatin1(c.text);
            QPushButton* button =
                MakeWindowButton(text, QString(text).remove(QLatin1Char('&')), this);
            button->setEnabled(c.enabled);
            button->setMinimumSize(du.X(c.width), du.Y(c.height));
            // Buttons are told apart by resource id. The connections after the loop use these five
            // pointers, the list and the website label without a null check, so the template has
            // to contain all of them.
            if (c.id == res::kButtonLoad) {
                m_buttons.load = button;
            } else if (c.id == res::kButtonStart) {
                m_buttons.start = button;
            } else if (c.id == res::kButtonStop) {
                m_buttons.stop = button;
            } else if (c.id == res::kButtonCheckFailedAgain) {
                m_buttons.checkFailedAgain = button;
            } else if (c.id == res::kButtonOpenResults) {
                m_buttons.openResults = button;
            }
            widget = button;
            break;
        }
        case res::ControlKind::StaticCentered:
            m_wndWebsite = new QLabel(this);
            m_wndWebsite->setMinimumWidth(du.X(c.width));
            widget = m_wndWebsite;
            break;
        }
        widget->resize(du.X(c.width), du.Y(c.height));
    }

    connect(m_buttons.load, &QPushButton::clicked, this, &CBrindlemarkDlg::loadClicked);
    connect(m_buttons.start, &QPushButton::clicked, this, &CBrindlemarkDlg::startClicked);
    connect(m_buttons.stop, &QPushButton::clicked, this, &CBrindlemarkDlg::stopClicked);
    connect(m_buttons.checkFailedAgain, &QPushButton::clicked, this,
            &CBrindlemarkDlg::checkFailedAgainClicked);
    connect(m_buttons.openResults, &QPushButton::clicked, this, &CBrindlemarkDlg::OpenResultFolder);
    // Not in the template: buttons of this program's own.
    m_buttons.exportResults = MakeWindowButton(QStringLiteral("&Export Results..."),
                                               QStringLiteral("Export Results"), this);
    connect(m_buttons.exportResults, &QPushButton::clicked, this, &CBrindlemarkDlg::exportClicked);
    m_buttons.settings =
        MakeWindowButton(QStringLiteral("Setti&ngs..."), QStringLiteral("Settings"), this);
    connect(m_buttons.settings, &QPushButton::clicked, this, &CBrindlemarkDlg::settingsClicked);

    // The maker's address, opened on a click.
    ShowWebsite(m_wndWebsite, GetSettings().website);
    m_wndWebsite->installEventFilter(this);

    // The list: report look, full-row selection of any number of rows, fixed row
    // heights so a million rows stay fast, sorted and filtered through a proxy.
    m_model = new UrlListModel(m_state.Rows(), this);
    m_model->SetDarkPalette(IsDarkWindow(QWidget::palette().color(QPalette::Window)));
    // The readers take list rows, not shown rows, and fetch URL and status from the state at the
    // time of the call, so the proxy holds no reference to row data through them.
    m_proxy = new UrlFilterProxy(RowReader{[this](int row) { return m_state.GetRowUrl(row); },
                                           [this](int row) { return m_state.GetRowStatus(row); }},
                                 this);
    m_proxy->setSourceModel(m_model);
    m_listUrls->setModel(m_proxy);
    // When the proxy gives up sorting by URL, the header must stop showing its arrow; section -1
    // stands for no column.
    connect(m_proxy, &UrlFilterProxy::urlSortDropped, this,
            [this] { m_listUrls->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); });
    m_listUrls->setAccessibleName(QStringLiteral("URL list"));
    SetUpUrlListView(m_listUrls);
    m_listUrls->setContextMenuPolicy(Qt::CustomContextMenu);
    // A click below the last row gives an invalid index, whose row is -1. The menu request still
    // goes out, so a menu can open without a row.
    connect(m_listUrls, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { OpenRowMenu(m_listUrls->indexAt(pos).row(), false); });
    new ListKeys(
        m_listUrls, [this] { CopySelectedUrls(); },
        [this](int shownRow) { OpenRowMenu(shownRow, true); });

    m_filterBar = new ListFilterBar(m_proxy, m_model, this);
    m_status = new StatusView(m_state, this);
    connect(m_status, &StatusView::stateClicked, this, &CBrindlemarkDlg::preparationRetryClicked);

    LayOutWindow(this, {m_listUrls, m_filterBar, &m_buttons, m_wndWebsite, m_status->Bar()},
                 dialogFont);

    AddWindowShortcuts(this, m_buttons, m_filterBar->Box());
    setAcceptDrops(true);
    m_listUrls->setFocus();
}

// Fixes the base caption, with the version filled in, to which FollowLoad later adds a file name.
// It has to run before a load ends, since m_caption is empty until then.
void CBrindlemarkDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);

    m_caption = windowTitle();
    m_caption.replace(QStringLiteral("#Ver#"), QString::fromLatin1(built_in::kVersionText));
    setWindowTitle(m_caption);

    if (IsArchiverTempFolder(ModuleFolder())) {
        ShowMessage("It's strongly recommanded to extract this software into a folder before you "
                    "run it rather than running it on winrar directly!");
    }
}

QComboBox* CBrindlemarkDlg::FilterChoice() const {
    return m_filterBar->Choice();
}

QLineEdit* CBrindlemarkDlg::FilterBox() const {
    return m_filterBar->Box();
}

QString CBrindlemarkDlg::ShownRowsText() const {
    return m_filterBar->ShownRowsText();
}

QProgressBar* CBrindlemarkDlg::ProgressBar() const {
    return m_status->ProgressBar();
}

QStatusBar* CBrindlemarkDlg::StatusBar() const {
    return m_status->Bar();
}

QLabel* CBrindlemarkDlg::StatusPane(Pane pane) const {
    return m_status->PaneLabel(pane);
}

QString CBrindlemarkDlg::PaneWholeText(Pane pane) const {
    return m_status->WholeText(pane);
}

void CBrindlemarkDlg::SetSlowAnswerNotice(std::chrono::milliseconds after) {
    m_status->SetSlowAnswerNotice(after);
}

RunProgress CBrindlemarkDlg::ProgressCounts() const {
    return m_status->ProgressCounts();
}

void CBrindlemarkDlg::ShowMessage(const std::string& text) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QString caption = QString::fromLatin1(res::kMessageCaption);
    QMessageBox box(QMessageBox::Warning, caption, ShownText(text), QMessageBox::Ok, this);
    box.exec();
}

void CBrindlemarkDlg::OpenResultFolder() {
    const std::string resultFolder = m_state.ResultFolder();
    if (resultFolder.empty()) {
        ShowMessage("No check has run yet: the results folder is made when a check starts.");
        return;
    }
    const QString folder = platform::QStringOfPath(resultFolder);
    OpenOrSay(QUrl::fromLocalFile(folder),
              "No program could open the results folder. The results are in:\n" + resultFolder);
}

// `failureText` is captured by value because the caller's string may be gone by the time the
// failure is reported.
void CBrindlemarkDlg::OpenOrSay(const QUrl& url, const std::string& failureText) {
    // The box shows once the opener has given up, which may be after this returns.
    m_opener.Open(url, [this, failureText] { ShowMessage(failureText); });
}

bool CBrindlemarkDlg::Confirm(const QString& question) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QString caption = QString::fromLatin1(res::kMessageCaption);
    QMessageBox box(QMessageBox::Question, caption, question, QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setDefaultButton(QMessageBox::No);
    // Dismissing the box with Escape or its close button therefore counts as No, like the default
    // button.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

bool CBrindlemarkDlg::LoadUrlFile(const std::string& path) {
    if (path.empty() || m_state.IsLoading()) {
        return false;
    }
    const QString name = QFileInfo(platform::QStringOfPath(path)).fileName();
    if (m_state.IsRunActive() &&
        !Confirm(QStringLiteral("A run is active over the current list. Stop it and load %1?")
                     .arg(ShownText(name.toStdString())))) {
        return false;
    }
    // Read after the question, during which the list may still change, and before the load starts,
    // which could replace the list before the call returns. Read later, the new list could pass
    // for the old one and the caption would miss the file name.
    const std::uint64_t generation = m_state.GetListGeneration();
    if (!StartLoadingUrlFile(m_state, path)) {
        return false;
    }
    m_loadingFile = path;
    m_listBeforeLoad = generation;
    return true;
}

// Call it before the load can replace the list: the generation noted here is what FollowLoad
// compares against.
void CBrindlemarkDlg::FollowLoadOf(const std::string& path) {
    m_loadingFile = path;
    m_listBeforeLoad = m_state.GetListGeneration();
}

void CBrindlemarkDlg::FollowLoad() {
    if (m_loadingFile.empty() || m_state.IsLoading()) {
        return;
    }
    // A changed generation means the list was replaced: with 4 noted before the load, 5 now puts
    // the name in the caption, while 4 still leaves the caption as it was.
    if (m_state.GetListGeneration() != m_listBeforeLoad) {
        const QString name = QFileInfo(platform::QStringOfPath(m_loadingFile)).fileName();
        setWindowTitle(m_caption + QStringLiteral(" - ") + ShownText(name.toStdString()));
    }
    // Forgotten whether or not the list was replaced, so later refreshes do not credit another
    // list change to this file.
    m_loadingFile.clear();
}

// Only the change that turns the flag from false to true wakes the UI thread; if a thousand follow
// before the next Refresh, they find it true and return at once. Without a working wake-up the
// steady timer tick does the job instead.
void CBrindlemarkDlg::StateChanged() {
    if (m_bRefreshPending.exchange(true) || !m_wake->Works()) {
        return;
    }
    // The timer must be started on the UI thread: the wake-up's notifier does that there.
    m_wake->Wake();
}

void CBrindlemarkDlg::Refresh() {
    // Cleared before the state is read: a change that arrives during the reading sets the flag
    // again and brings another refresh. Cleared afterwards, that change would have found it true,
    // woken nobody, and could stay unseen.
    m_bRefreshPending.store(false);
    m_model->CatchUp();

    const AppState::UiChanges changes = m_state.TakeUiChanges();
    m_status->TakeChanges(changes);
    if (changes.buttonsChanged) {
        ShowButtonStates(m_buttons, changes);
    }
    m_status->ShowProgress();
    FollowLoad();
    m_filterBar->ShowShownRows();
    // Comes last because a message box blocks here until it is dismissed; everything else in the
    // window is current by then.
    ShowPendingMessages();
}

bool CBrindlemarkDlg::CopySelectedUrls() {
    const std::vector<int> rows = SelectedListRows(*m_listUrls->selectionModel(), *m_proxy);
    // With nothing selected the clipboard keeps its contents.
    if (rows.empty()) {
        return false;
    }
    QGuiApplication::clipboard()->setText(
        UrlLines(rows, [this](int row) { return m_state.GetRowUrl(row); }));
    return true;
}

void CBrindlemarkDlg::OpenRowMenu(int shownRow, bool fromKeyboard) {
    // The menu's handlers work on list rows, whatever the sort and filter show.
    const int row = m_proxy->SourceRow(shownRow);
    if (fromKeyboard) {
        // A keyboard request needs a row to open beside, so without one nothing is emitted, unlike
        // a mouse click on empty space.
        if (row < 0) {
            return;
        }
        const QRect cell = m_listUrls->visualRect(m_proxy->index(shownRow, 1));
        m_listUrls->scrollTo(m_proxy->index(shownRow, 1));
        m_menuPoint =
            m_listUrls->viewport()->mapToGlobal(QPoint(cell.left() + cell.height(), cell.bottom()));
    }
    // A directly connected handler runs inside this emit and can ask MenuPosition for the point
    // set above. The reset afterwards makes the next mouse-opened menu use the pointer again.
    emit listRightClicked(row);
    m_menuPoint.reset();
}

std::vector<int> CBrindlemarkDlg::ShownListRows() const {
    const int shown = m_proxy->rowCount();
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(shown));
    for (int i = 0; i < shown; ++i) {
        // Position in the result is the shown row, the value is the list row: if the view shows
        // list rows 7 and then 2, the result is {7, 2}.
        rows.push_back(m_proxy->SourceRow(i));
    }
    return rows;
}

QPoint CBrindlemarkDlg::MenuPosition() const {
    return m_menuPoint.value_or(QCursor::pos());
}

void CBrindlemarkDlg::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    // Only the first URL decides, and it must be a local file; dropEvent applies the same test and
    // passes on that one file.
    if (mime != nullptr && mime->hasUrls() && !mime->urls().isEmpty() &&
        mime->urls().front().isLocalFile()) {
        event->acceptProposedAction();
    }
}

void CBrindlemarkDlg::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime == nullptr || !mime->hasUrls() || mime->urls().isEmpty() ||
        !mime->urls().front().isLocalFile()) {
        return;
    }
    event->acceptProposedAction();
    // Handled once the drop has finished: a message box inside the drop would
    // keep the file manager that started the drag waiting.
    const QByteArray path =
        QByteArray::fromStdString(platform::PathOfQString(mime->urls().front().toLocalFile()));
    // The path is copied into the callback because the event's data does not outlive this handler.
    // With `this` as context, the callback is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this, path] { emit urlFileDropped(path); });
}

void CBrindlemarkDlg::ShowPendingMessages() {
    // A box runs its own event loop, in which later refresh steps come here again:
    // they leave the queue to the loop below.
    if (m_bShowingMessages) {
        return;
    }
    m_bShowingMessages = true;
    // Each message leaves the queue before its box opens, so one that arrives meanwhile is shown
    // by this same loop. After 100 boxes the loop ends, and what remains waits for a later call.
    for (int shown = 0; shown < 100; ++shown) {
        std::string text;
        if (!m_state.TakeMessage(text)) {
            break;
        }
        ShowMessage(text);
    }
    m_bShowingMessages = false;
}

void CBrindlemarkDlg::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad carries the keypad modifier, so it is accepted as well.
    // Combinations with other modifiers go to QDialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            // Never closes the window: one Escape too many (after closing a menu or a
            // box) must not end a session. The close box and Ctrl+Q do.
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter presses a focused push button and does nothing elsewhere: it
            // must never close the window under a list the user is working on.
            if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
                button->click();
            }
            return;
        default:
            break;
        }
    }
    QDialog::keyPressEvent(event);
}

void CBrindlemarkDlg::changeEvent(QEvent* event) {
    // A palette change can arrive while the constructor is still running, before BuildControls has
    // made the model.
    if (event->type() == QEvent::PaletteChange && m_model != nullptr) {
        m_model->SetDarkPalette(IsDarkWindow(palette().color(QPalette::Window)));
    }
    QDialog::changeEvent(event);
}

// QDialog sends the close box of a visible window through here too, so returning without calling
// the base keeps the window open.
void CBrindlemarkDlg::reject() {
    if (m_state.IsBusy() && !Confirm(QStringLiteral("A check is running. Quit anyway?"))) {
        return;
    }
    QDialog::reject();
}

// A QLabel has no clicked signal, so BuildControls installs this filter on the website label. A
// left-button release is consumed here; other events take their normal course.
bool CBrindlemarkDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_wndWebsite && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        OpenOrSay(QUrl(QString::fromStdString(GetSettings().website)),
                  "No web browser could be started to open:\n" + GetSettings().website);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tarnwick
