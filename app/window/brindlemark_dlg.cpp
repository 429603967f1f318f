#include "app/window/brindlemark_dlg.h"

#include "app/window/scaling.h"
#include "app/window/url_list_model.h"
#include "app/window/verdict_colours.h"
#include "core/module_folder.h"
#include "res/dialog_template.h"
#include "res/icon.h"
#include "res/resource_ids.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QUrl>
#include <cstdint>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace tarnwick {
namespace {

constexpr int kRefreshIntervalMs = 50;
constexpr int kColumnWidths[] = {50, 400, 120};
constexpr int kPaneWidths[] = {225, 120, 200, 80};

QString FromBytes(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

CBrindlemarkDlg::CBrindlemarkDlg(Settings settings, QWidget* parent)
    : QDialog(parent), m_state(std::move(settings)) {
    m_hIcon = res::AppIcon();
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CBrindlemarkDlg::Refresh);
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd >= 0) {
        m_wakeNotifier = new QSocketNotifier(m_wakeFd, QSocketNotifier::Read, this);
        connect(m_wakeNotifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t wakes = 0;
            static_cast<void>(::read(m_wakeFd, &wakes, sizeof wakes));
            if (!m_refreshTimer.isActive()) {
                m_refreshTimer.start();
            }
        });
    } else {
        // Without an eventfd the view still catches up, on a steady tick.
        m_refreshTimer.setSingleShot(false);
        m_refreshTimer.start();
    }
    BuildControls();
    m_state.SetObserver(this);
}

CBrindlemarkDlg::~CBrindlemarkDlg() {
    m_state.EndThreads();
    m_state.SetObserver(nullptr);
    delete m_wakeNotifier;
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

void CBrindlemarkDlg::BuildControls() {
    const res::DialogTemplate& tmpl = res::MainDialogTemplate();
    QFont dialogFont = font();
    dialogFont.setPointSize(tmpl.fontPointSize);
    setFont(dialogFont);
    const DialogUnits du(dialogFont);

    setWindowTitle(QString::fromLatin1(tmpl.caption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    for (const res::DialogControl& c : tmpl.controls) {
        QWidget* widget = nullptr;
        switch (c.kind) {
        case res::ControlKind::GroupBox:
            widget = new QGroupBox(this);
            break;
        case res::ControlKind::ListView: {
            m_listUrls = new QTableView(this);
            widget = m_listUrls;
            break;
        }
        case res::ControlKind::PushButton: {
            auto* button = new QPushButton(QString::fromLatin1(c.text), this);
            button->setAutoDefault(false);
            button->setEnabled(c.enabled);
            if (c.id == res::kButtonLoad) {
                m_btnLoad = button;
            } else if (c.id == res::kButtonStart) {
                m_btnStart = button;
            } else if (c.id == res::kButtonStop) {
                m_btnStop = button;
            } else if (c.id == res::kButtonCheckFailedAgain) {
                m_btnCheckFailedAgain = button;
            } else if (c.id == res::kButtonOpenResults) {
                m_btnOpenResults = button;
            }
            widget = button;
            break;
        }
        case res::ControlKind::StaticCentered:
            m_wndWebsite = new QLabel(this);
            widget = m_wndWebsite;
            break;
        }
        widget->setGeometry(du.X(c.x), du.Y(c.y), du.X(c.width), du.Y(c.height));
    }

    connect(m_btnLoad, &QPushButton::clicked, this, &CBrindlemarkDlg::loadClicked);
    connect(m_btnStart, &QPushButton::clicked, this, &CBrindlemarkDlg::startClicked);
    connect(m_btnStop, &QPushButton::clicked, this, &CBrindlemarkDlg::stopClicked);
    connect(m_btnCheckFailedAgain, &QPushButton::clicked, this,
            &CBrindlemarkDlg::checkFailedAgainClicked);
    connect(m_btnOpenResults, &QPushButton::clicked, this, &CBrindlemarkDlg::OpenResultFolder);

    // The website label: the maker's address in capitals, in blue, opened on a click.
    m_wndWebsite->setText(QString::fromStdString(GetSettings().website).toUpper());
    m_wndWebsite->setAlignment(Qt::AlignCenter);
    QPalette palette = m_wndWebsite->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 255));
    m_wndWebsite->setPalette(palette);
    m_wndWebsite->setCursor(Qt::PointingHandCursor);
    // The template's label is narrow for a long address: a smaller font keeps
    // the whole address readable instead of cutting off both ends.
    QFont labelFont = m_wndWebsite->font();
    while (labelFont.pointSize() > 5 && QFontMetrics(labelFont).horizontalAdvance(
                                            m_wndWebsite->text()) > m_wndWebsite->width()) {
        labelFont.setPointSize(labelFont.pointSize() - 1);
    }
    m_wndWebsite->setFont(labelFont);
    m_wndWebsite->installEventFilter(this);

    // The list: report look, full-row single selection, fixed row heights so a
    // million rows stay fast.
    m_model = new UrlListModel(m_state.Rows(), this);
    m_model->SetDarkPalette(IsDarkWindow(QWidget::palette().color(QPalette::Window)));
    m_listUrls->setModel(m_model);
    m_listUrls->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listUrls->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listUrls->setShowGrid(true);
    m_listUrls->setWordWrap(false);
    m_listUrls->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listUrls->verticalHeader()->hide();
    m_listUrls->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_listUrls->verticalHeader()->setDefaultSectionSize(m_listUrls->fontMetrics().height() + 4);
    m_listUrls->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_listUrls->horizontalHeader()->setHighlightSections(false);
    for (int column = 0; column < 3; ++column) {
        m_listUrls->setColumnWidth(column, ScaleX(kColumnWidths[column]));
    }
    m_listUrls->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listUrls, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { emit listRightClicked(m_listUrls->indexAt(pos).row()); });

    // The window is fixed in size and made taller by the status bar's height.
    const int barHeight = ScaleY(20);
    const int clientWidth = du.X(tmpl.width);
    const int clientHeight = du.Y(tmpl.height) + barHeight;
    setFixedSize(clientWidth, clientHeight);

    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setSizeGripEnabled(false);
    m_wndStatusBar->setGeometry(0, clientHeight - barHeight, clientWidth, barHeight);
    for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
        auto* label = new QLabel(m_wndStatusBar);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        if (pane < 3) {
            label->setFixedWidth(ScaleX(kPaneWidths[pane]));
            m_wndStatusBar->addWidget(label, 0);
        } else {
            label->setMinimumWidth(ScaleX(kPaneWidths[pane]));
            m_wndStatusBar->addWidget(label, 1);
        }
        m_panes[pane] = label;
    }
    m_panes[0]->installEventFilter(this);
    m_listUrls->setFocus();
}

void CBrindlemarkDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);

    QString caption = windowTitle();
    caption.replace(QStringLiteral("#Ver#"), QString::fromLatin1(built_in::kVersionText));
    setWindowTitle(caption);

    if (IsArchiverTempFolder(ModuleFolder())) {
        ShowMessage("It's strongly recommanded to extract this software into a folder before you "
                    "run it rather than running it on winrar directly!");
    }
}

QPushButton* CBrindlemarkDlg::GetButton(Button button) const {
    switch (button) {
    case Button::Load:
        return m_btnLoad;
    case Button::Start:
        return m_btnStart;
    case Button::Stop:
        return m_btnStop;
    case Button::CheckFailedAgain:
        return m_btnCheckFailedAgain;
    case Button::OpenResults:
        return m_btnOpenResults;
    }
    return nullptr;
}

QLabel* CBrindlemarkDlg::StatusPane(Pane pane) const {
    const auto index = static_cast<std::size_t>(pane);
    return index < m_panes.size() ? m_panes[index] : nullptr;
}

void CBrindlemarkDlg::ShowMessage(const std::string& text) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QString caption = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    QMessageBox box(QMessageBox::Warning, caption, FromBytes(text), QMessageBox::Ok, this);
    box.exec();
}

void CBrindlemarkDlg::OpenResultFolder() {
    const std::string resultFolder = m_state.ResultFolder();
    if (resultFolder.empty()) {
        ShowMessage("No check has run yet: the results folder is made when a check starts.");
        return;
    }
    const QString folder = QFile::decodeName(
        QByteArray(resultFolder.data(), static_cast<qsizetype>(resultFolder.size())));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        ShowMessage("No program could open the results folder. The results are in:\n" +
                    resultFolder);
    }
}

void CBrindlemarkDlg::StateChanged() {
    if (m_bRefreshPending.exchange(true) || m_wakeFd < 0) {
        return;
    }
    // The timer must be started on the UI thread: the eventfd's notifier does that there.
    const std::uint64_t one = 1;
    static_cast<void>(::write(m_wakeFd, &one, sizeof one));
}

void CBrindlemarkDlg::Refresh() {
    m_bRefreshPending.store(false);
    m_model->CatchUp();

    const AppState::UiChanges changes = m_state.TakeUiChanges();
    for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
        if (changes.paneChanged[pane]) {
            m_panes[pane]->setText(FromBytes(changes.paneTexts[pane]));
        }
    }
    if (changes.paneChanged[0]) {
        // Only the start-up preparation writes "failed: <reason>" here; a click retries it.
        const bool preparationFailed = changes.paneTexts[0].rfind("failed: ", 0) == 0;
        m_panes[0]->setToolTip(preparationFailed ? QStringLiteral("Click to try again now")
                                                 : QString());
    }
    if (changes.buttonsChanged) {
        m_btnLoad->setEnabled(changes.load);
        m_btnStart->setEnabled(changes.start);
        m_btnCheckFailedAgain->setEnabled(changes.start);
        m_btnStop->setEnabled(changes.stop);
    }
    // Set on this thread when a run starts; the tooltip says where its results go.
    const std::string resultFolder = m_state.ResultFolder();
    const QString resultTip =
        resultFolder.empty() ? QString() : "Results: " + FromBytes(resultFolder);
    QLabel* detail = StatusPane(Pane::Detail);
    if (detail->toolTip() != resultTip) {
        detail->setToolTip(resultTip);
    }
    ShowPendingMessages();
}

void CBrindlemarkDlg::ShowPendingMessages() {
    // A box runs its own event loop, in which later refresh steps come here again:
    // they leave the queue to the loop below.
    if (m_bShowingMessages) {
        return;
    }
    m_bShowingMessages = true;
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
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            reject();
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
    if (event->type() == QEvent::PaletteChange && m_model != nullptr) {
        m_model->SetDarkPalette(IsDarkWindow(palette().color(QPalette::Window)));
    }
    QDialog::changeEvent(event);
}

void CBrindlemarkDlg::reject() {
    if (m_state.IsBusy()) {
        const QString caption =
            QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
        QMessageBox box(QMessageBox::Question, caption,
                        QStringLiteral("A check is running. Quit anyway?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        if (box.exec() != QMessageBox::Yes) {
            return;
        }
    }
    QDialog::reject();
}

bool CBrindlemarkDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panes[0] && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit preparationRetryClicked();
        return true;
    }
    if (watched == m_wndWebsite && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        QDesktopServices::openUrl(QUrl(QString::fromStdString(GetSettings().website)));
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tarnwick
