#include "app/window/brindlemark_dlg.h"

#include "app/window/list_columns.h"
#include "app/window/list_shortcuts.h"
#include "app/window/scaling.h"
#include "app/window/shown_text.h"
#include "app/window/url_filter_proxy.h"
#include "app/window/url_list_model.h"
#include "app/window/verdict_colours.h"
#include "core/module_folder.h"
#include "platform/native_text.h"
#include "res/dialog_template.h"
#include "res/icon.h"
#include "res/resource_ids.h"
#include "urllist/url_file_loader.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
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
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <thread>

namespace tarnwick {
namespace {

constexpr int kRefreshIntervalMs = 50;
constexpr int kColumnWidths[] = {50, 400, 120};
constexpr int kPaneWidths[] = {225, 120, 200, 80};
// The status column grows to fit its longest status up to this width (at 96 dpi):
// room for the longest threat type, POTENTIALLY_HARMFUL_APPLICATION.
constexpr int kStatusColumnLimit = 280;
constexpr int kFilterSettleMs = 250;
constexpr int kProgressTickMs = 500;
// In the order of RowFilter.
constexpr const char* kFilterNames[] = {"All", "Threats", "Check failed", "Good", "Not checked"};
// Pane 0's text while a run's workers are at work (the check engine's words).
constexpr const char* kRunningText = "Running...";

} // namespace

CBrindlemarkDlg::CBrindlemarkDlg(Settings settings, QWidget* parent)
    : QDialog(parent), m_state(std::move(settings)) {
    m_hIcon = res::AppIcon();
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CBrindlemarkDlg::Refresh);
    m_wake = std::make_unique<platform::EventLoopWake>(this, [this] {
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
    m_state.EndThreads();
    m_state.SetObserver(nullptr);
    m_wake.reset();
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
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);

    // The template gives the controls, their texts and their smallest sizes;
    // layouts place them. Its group boxes only framed the fixed layout and are left out.
    for (const res::DialogControl& c : tmpl.controls) {
        QWidget* widget = nullptr;
        switch (c.kind) {
        case res::ControlKind::GroupBox:
            continue;
        case res::ControlKind::ListView:
            m_listUrls = new QTableView(this);
            widget = m_listUrls;
            break;
        case res::ControlKind::PushButton: {
            auto* button = new QPushButton(QString::fromLatin1(c.text), this);
            button->setAutoDefault(false);
            button->setEnabled(c.enabled);
            button->setMinimumSize(du.X(c.width), du.Y(c.height));
            button->setAccessibleName(button->text().remove(QLatin1Char('&')));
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
            m_wndWebsite->setMinimumWidth(du.X(c.width));
            widget = m_wndWebsite;
            break;
        }
        widget->resize(du.X(c.width), du.Y(c.height));
    }

    connect(m_btnLoad, &QPushButton::clicked, this, &CBrindlemarkDlg::loadClicked);
    connect(m_btnStart, &QPushButton::clicked, this, &CBrindlemarkDlg::startClicked);
    connect(m_btnStop, &QPushButton::clicked, this, &CBrindlemarkDlg::stopClicked);
    connect(m_btnCheckFailedAgain, &QPushButton::clicked, this,
            &CBrindlemarkDlg::checkFailedAgainClicked);
    connect(m_btnOpenResults, &QPushButton::clicked, this, &CBrindlemarkDlg::OpenResultFolder);
    // Not in the template: a button of this program's own.
    m_btnExport = new QPushButton(QStringLiteral("&Export Results..."), this);
    m_btnExport->setAutoDefault(false);
    m_btnExport->setAccessibleName(QStringLiteral("Export Results"));
    connect(m_btnExport, &QPushButton::clicked, this, &CBrindlemarkDlg::exportClicked);
    m_btnSettings = new QPushButton(QStringLiteral("Setti&ngs..."), this);
    m_btnSettings->setAutoDefault(false);
    m_btnSettings->setAccessibleName(QStringLiteral("Settings"));
    connect(m_btnSettings, &QPushButton::clicked, this, &CBrindlemarkDlg::settingsClicked);

    // The website label: the maker's address in capitals, in blue, opened on a click.
    m_wndWebsite->setText(QString::fromStdString(GetSettings().website).toUpper());
    m_wndWebsite->setAlignment(Qt::AlignCenter);
    m_wndWebsite->setAccessibleName(QStringLiteral("Website"));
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

    // The list: report look, full-row selection of any number of rows, fixed row
    // heights so a million rows stay fast, sorted and filtered through a proxy.
    m_model = new UrlListModel(m_state.Rows(), this);
    m_model->SetDarkPalette(IsDarkWindow(QWidget::palette().color(QPalette::Window)));
    m_proxy = new UrlFilterProxy(RowReader{[this](int row) { return m_state.GetRowUrl(row); },
                                           [this](int row) { return m_state.GetRowStatus(row); }},
                                 this);
    m_proxy->setSourceModel(m_model);
    m_listUrls->setModel(m_proxy);
    connect(m_proxy, &UrlFilterProxy::urlSortDropped, this,
            [this] { m_listUrls->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder); });
    m_listUrls->setAccessibleName(QStringLiteral("URL list"));
    m_listUrls->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listUrls->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_listUrls->setShowGrid(true);
    m_listUrls->setWordWrap(false);
    m_listUrls->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listUrls->setTabKeyNavigation(false); // Tab leaves the list for the buttons
    m_listUrls->verticalHeader()->hide();
    m_listUrls->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_listUrls->verticalHeader()->setDefaultSectionSize(m_listUrls->fontMetrics().height() + 4);
    QHeaderView* header = m_listUrls->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    m_listUrls->setSortingEnabled(true);
    const QFontMetrics listMetrics = m_listUrls->fontMetrics();
    m_listUrls->setColumnWidth(
        0, WidthToFit(listMetrics, QStringLiteral("9999999"), ScaleX(kColumnWidths[0])));
    m_listUrls->setColumnWidth(1, ScaleX(kColumnWidths[1]));
    m_listUrls->setColumnWidth(2, ScaleX(kColumnWidths[2]));
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    auto* delegate = new StatusFitDelegate(2, m_listUrls);
    m_listUrls->setItemDelegate(delegate);
    connect(
        delegate, &StatusFitDelegate::statusWidthWanted, this,
        [this](int width) {
            const int limit = ScaleX(kStatusColumnLimit);
            const int now = m_listUrls->columnWidth(2);
            if (width > now && now < limit) {
                m_listUrls->setColumnWidth(2, std::min(width, limit));
            }
        },
        Qt::QueuedConnection);
    m_listUrls->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_listUrls, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { OpenRowMenu(m_listUrls->indexAt(pos).row(), false); });
    new ListKeys(
        m_listUrls, [this] { CopySelectedUrls(); },
        [this](int shownRow) { OpenRowMenu(shownRow, true); });

    // The filter above the list.
    m_filterChoice = new QComboBox(this);
    for (const char* name : kFilterNames) {
        m_filterChoice->addItem(QString::fromLatin1(name));
    }
    m_filterChoice->setAccessibleName(QStringLiteral("Show rows"));
    connect(m_filterChoice, &QComboBox::currentIndexChanged, this,
            [this](int choice) { m_proxy->SetRowFilter(static_cast<RowFilter>(choice)); });
    m_filterBox = new QLineEdit(this);
    m_filterBox->setPlaceholderText(QStringLiteral("Part of a URL (Ctrl+F)"));
    m_filterBox->setClearButtonEnabled(true);
    m_filterBox->setAccessibleName(QStringLiteral("Filter URLs"));
    m_filterTimer.setSingleShot(true);
    m_filterTimer.setInterval(kFilterSettleMs);
    connect(m_filterBox, &QLineEdit::textChanged, &m_filterTimer, qOverload<>(&QTimer::start));
    connect(&m_filterTimer, &QTimer::timeout, this, [this] {
        m_appliedUrlFilter = m_filterBox->text();
        m_proxy->SetUrlFilter(m_appliedUrlFilter);
        ShowShownRows();
    });
    connect(m_filterChoice, &QComboBox::currentIndexChanged, this, &CBrindlemarkDlg::ShowShownRows);
    // Alt+W, the Show label's key, opens the list of choices rather than only focusing it.
    m_filterChoice->installEventFilter(this);
    m_shownRows = new QLabel(this);
    m_shownRows->setAccessibleName(QStringLiteral("Rows shown"));
    for (const auto signal :
         {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
        connect(m_proxy, signal, this, &CBrindlemarkDlg::ShowShownRows);
    }
    connect(m_proxy, &QAbstractItemModel::modelReset, this, &CBrindlemarkDlg::ShowShownRows);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, &CBrindlemarkDlg::ShowShownRows);

    // The status bar: four panes, the state pane wide enough for a seven-digit
    // load count, the counts pane for three seven-digit counts; then the progress bar.
    m_wndStatusBar = new QStatusBar(this);
    m_wndStatusBar->setSizeGripEnabled(true);
    m_wndStatusBar->setFixedHeight(ScaleY(20));
    const char* const paneSamples[] = {"9999999 urls loaded.", "99 threads",
                                       "total:9999999  checked:9999999  red:9999999", ""};
    const char* const paneNames[] = {"State", "Threads", "Counts", "Details"};
    for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
        auto* label = new QLabel(m_wndStatusBar);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setAccessibleName(QString::fromLatin1(paneNames[pane]));
        const int width = WidthToFit(label->fontMetrics(), QString::fromLatin1(paneSamples[pane]),
                                     ScaleX(kPaneWidths[pane]));
        if (pane < 3) {
            label->setFixedWidth(width);
            m_wndStatusBar->addWidget(label, 0);
        } else {
            label->setMinimumWidth(ScaleX(kPaneWidths[pane]));
            m_wndStatusBar->addWidget(label, 1);
        }
        m_panes[pane] = label;
    }
    for (QLabel* pane : m_panes) {
        pane->installEventFilter(this); // cut its text again when its width changes
    }
    m_progressBar = new QProgressBar(m_wndStatusBar);
    m_progressBar->setAccessibleName(QStringLiteral("Progress"));
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedWidth(ScaleX(120));
    m_progressBar->hide();
    m_wndStatusBar->addPermanentWidget(m_progressBar);
    m_progressTimer.setInterval(kProgressTickMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &CBrindlemarkDlg::ShowProgress);

    BuildLayout(dialogFont);

    // Keys of the whole window; the list's own keys are in ListKeys.
    auto* open = new QShortcut(QKeySequence::Open, this);
    connect(open, &QShortcut::activated, this, [this] {
        if (m_btnLoad->isEnabled()) {
            m_btnLoad->click();
        }
    });
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* start = new QShortcut(keys, this);
        connect(start, &QShortcut::activated, this, [this] {
            if (m_btnStart->isEnabled()) {
                m_btnStart->click();
            }
        });
    }
    auto* exportKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    connect(exportKeys, &QShortcut::activated, m_btnExport, &QPushButton::click);
    auto* settingsKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(settingsKeys, &QShortcut::activated, m_btnSettings, &QPushButton::click);
    // Ctrl+Q closes the window as the close box does; Escape does not (see keyPressEvent).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        m_filterBox->setFocus(Qt::ShortcutFocusReason);
        m_filterBox->selectAll();
    });
    setAcceptDrops(true);
    m_listUrls->setFocus();
}

void CBrindlemarkDlg::BuildLayout(const QFont& dialogFont) {
    const res::DialogTemplate& tmpl = res::MainDialogTemplate();
    const DialogUnits du(dialogFont);
    const int margin = du.X(5);
    const int gap = du.X(3);

    auto* filterRow = new QHBoxLayout;
    filterRow->setSpacing(gap);
    auto* showLabel = new QLabel(QStringLiteral("Sho&w:"), this);
    showLabel->setBuddy(m_filterChoice);
    auto* findLabel = new QLabel(QStringLiteral("Filter &URLs:"), this);
    findLabel->setBuddy(m_filterBox);
    filterRow->addWidget(showLabel);
    filterRow->addWidget(m_filterChoice);
    filterRow->addSpacing(gap);
    filterRow->addWidget(findLabel);
    filterRow->addWidget(m_filterBox, 1);
    filterRow->addSpacing(gap);
    filterRow->addWidget(m_shownRows);
    // Above the list rather than in the template's full bottom row: the export
    // acts on the list and on what the filter beside it shows.
    filterRow->addSpacing(gap);
    filterRow->addWidget(m_btnExport);
    filterRow->addWidget(m_btnSettings);

    // The bottom row, left to right as the template has it: loading, the maker's
    // address, the results folder, and the run's controls.
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(gap);
    buttonRow->addWidget(m_btnLoad);
    buttonRow->addWidget(m_wndWebsite, 1);
    buttonRow->addWidget(m_btnOpenResults);
    buttonRow->addSpacing(gap);
    buttonRow->addWidget(m_btnStart);
    buttonRow->addWidget(m_btnStop);
    buttonRow->addWidget(m_btnCheckFailedAgain);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(margin, margin, margin, margin);
    content->setSpacing(gap);
    content->addLayout(filterRow);
    content->addWidget(m_listUrls, 1);
    content->addLayout(buttonRow);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addLayout(content, 1);
    window->addWidget(m_wndStatusBar);

    // The template's size is the smallest the window gets, and its size at first.
    const QSize templateSize(du.X(tmpl.width), du.Y(tmpl.height) + m_wndStatusBar->height());
    setMinimumSize(templateSize.expandedTo(window->minimumSize()));
    resize(minimumSize());

    setTabOrder(m_listUrls, m_btnLoad);
    setTabOrder(m_btnLoad, m_btnStart);
    setTabOrder(m_btnStart, m_btnStop);
    setTabOrder(m_btnStop, m_btnCheckFailedAgain);
    setTabOrder(m_btnCheckFailedAgain, m_filterChoice);
    setTabOrder(m_filterChoice, m_filterBox);
    setTabOrder(m_filterBox, m_btnExport);
    setTabOrder(m_btnExport, m_btnSettings);
    setTabOrder(m_btnSettings, m_btnOpenResults);
}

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

QString CBrindlemarkDlg::PaneWholeText(Pane pane) const {
    const auto index = static_cast<std::size_t>(pane);
    return index < m_paneFull.size() ? m_paneFull[index] : QString();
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
    const std::uint64_t generation = m_state.GetListGeneration();
    if (!StartLoadingUrlFile(m_state, path)) {
        return false;
    }
    m_loadingFile = path;
    m_listBeforeLoad = generation;
    return true;
}

void CBrindlemarkDlg::FollowLoadOf(const std::string& path) {
    m_loadingFile = path;
    m_listBeforeLoad = m_state.GetListGeneration();
}

void CBrindlemarkDlg::FollowLoad() {
    if (m_loadingFile.empty() || m_state.IsLoading()) {
        return;
    }
    if (m_state.GetListGeneration() != m_listBeforeLoad) {
        const QString name = QFileInfo(platform::QStringOfPath(m_loadingFile)).fileName();
        setWindowTitle(m_caption + QStringLiteral(" - ") + ShownText(name.toStdString()));
    }
    m_loadingFile.clear();
}

void CBrindlemarkDlg::StateChanged() {
    if (m_bRefreshPending.exchange(true) || !m_wake->Works()) {
        return;
    }
    // The timer must be started on the UI thread: the wake-up's notifier does that there.
    m_wake->Wake();
}

void CBrindlemarkDlg::Refresh() {
    m_bRefreshPending.store(false);
    m_model->CatchUp();

    const AppState::UiChanges changes = m_state.TakeUiChanges();
    for (std::size_t pane = 1; pane < kPaneCount; ++pane) {
        if (changes.paneChanged[pane] && pane != static_cast<std::size_t>(Pane::Detail)) {
            ShowPane(pane, ShownText(changes.paneTexts[pane]), {});
        }
    }
    if (changes.paneChanged[0]) {
        m_pane0Text = ShownText(changes.paneTexts[0]);
        m_lastAnswerAt = ProgressMeter::Clock::now(); // a retry's wait is no lookup's wait
    }
    if (changes.paneChanged[static_cast<std::size_t>(Pane::Detail)]) {
        m_pane3Text = ShownText(changes.paneTexts[static_cast<std::size_t>(Pane::Detail)]);
    }
    if (changes.paneChanged[0]) {
        // Only the start-up preparation writes "failed: <reason>" here; a click retries it.
        const bool preparationFailed = changes.paneTexts[0].rfind("failed: ", 0) == 0;
        m_pane0Tip = preparationFailed ? QStringLiteral("Click to try again now")
                                       : QString::fromUtf8(changes.listsState);
    }
    if (changes.buttonsChanged) {
        m_btnLoad->setEnabled(changes.load);
        m_btnStart->setEnabled(changes.start);
        m_btnCheckFailedAgain->setEnabled(changes.start);
        // After a stop the same button also checks the rows never reached.
        m_btnCheckFailedAgain->setText(changes.rowsLeft
                                           ? QStringLiteral("Check &Failed && Remaining")
                                           : QStringLiteral("Check &Failed Again"));
        m_btnStop->setEnabled(changes.stop);
    }
    ShowProgress();
    FollowLoad();
    ShowShownRows();
    ShowPendingMessages();
}

RunProgress CBrindlemarkDlg::ProgressCounts() const {
    // Pane 2 holds the counts as the workers publish them, each summary set under
    // the counters' lock; reading it here takes none of the run locks.
    RunProgress progress;
    if (!ParseRunSummary(m_state.StatusText(Pane::Summary), progress)) {
        progress = {};
    }
    return progress;
}

void CBrindlemarkDlg::ShowProgress() {
    const bool running = m_state.IsRunActive();
    const bool loading = m_state.IsLoading();
    QString progressText;
    if (running) {
        const RunProgress progress = ProgressCounts();
        if (progress.checked != m_lastChecked) {
            m_lastChecked = progress.checked;
            m_lastAnswerAt = ProgressMeter::Clock::now();
        }
        m_progressMeter.AddSample(ProgressMeter::Clock::now(), progress.checked);
        m_progressBar->setRange(0, std::max(progress.total, 1));
        m_progressBar->setValue(std::clamp(progress.checked, 0, std::max(progress.total, 1)));
        progressText = QString::fromUtf8(ProgressText(progress, m_progressMeter.Rate()));
    } else {
        m_progressMeter.Reset();
        m_lastChecked = -1;
        if (loading) {
            m_progressBar->setRange(0, 0); // a load's length is known only at its end
        }
    }
    m_progressBar->setVisible(running || loading);
    if ((running || loading) && !m_progressTimer.isActive()) {
        m_progressTimer.start();
    } else if (!running && !loading) {
        m_progressTimer.stop();
    }

    // Pane 3 shows the progress while it has nothing else to say. During a run with
    // failures it shows their count first, then the progress, then the reason; the
    // whole text is its tooltip, which also says where the results go (the folder is
    // set on this thread when a run starts).
    QString paneText = m_pane3Text;
    // After a run: how long it took and where its results are.
    if (const std::string note = running ? std::string() : m_state.Tally().EndNote();
        !note.empty()) {
        paneText += (paneText.isEmpty() ? QString() : QStringLiteral("  ")) + ShownText(note);
    }
    if (!progressText.isEmpty()) {
        if (m_pane3Text.isEmpty()) {
            paneText = progressText;
        } else if (const qsizetype reason = m_pane3Text.indexOf(QStringLiteral(" ("));
                   m_pane3Text.startsWith(QStringLiteral("failed: ")) && reason > 0) {
            paneText = m_pane3Text.left(reason) + QStringLiteral(" · ") + progressText +
                       QStringLiteral(" · ") + m_pane3Text.mid(reason + 1);
        } else {
            paneText = m_pane3Text + QStringLiteral(" · ") + progressText;
        }
    }
    ShowDetailPane(paneText, ResultsTip());
    ShowStatePane();
}

QString CBrindlemarkDlg::ResultsTip() const {
    const std::string resultFolder = m_state.ResultFolder();
    return resultFolder.empty() ? QString() : "Results: " + ShownText(resultFolder);
}

void CBrindlemarkDlg::ShowDetailPane(const QString& text, const QString& tip) {
    ShowPane(static_cast<std::size_t>(Pane::Detail), text, tip);
}

void CBrindlemarkDlg::ShowPane(std::size_t pane, const QString& text, const QString& tip) {
    QLabel* label = m_panes[pane];
    m_paneFull[pane] = text;
    m_paneTip[pane] = tip;
    const QString shown =
        label->fontMetrics().elidedText(text, Qt::ElideRight, label->contentsRect().width());
    if (label->text() != shown) {
        label->setText(shown);
    }
    QStringList tips;
    if (!text.isEmpty()) {
        tips << text;
    }
    if (!tip.isEmpty() && tip != text) {
        tips << tip;
    }
    const QString wholeTip = tips.join(QLatin1Char('\n'));
    if (label->toolTip() != wholeTip) {
        label->setToolTip(wholeTip);
    }
}

void CBrindlemarkDlg::ShowStatePane() {
    QString text = m_pane0Text;
    if (m_state.IsRunActive() && m_lastChecked >= 0 && m_pane0Text == QLatin1String(kRunningText)) {
        const auto waited = ProgressMeter::Clock::now() - m_lastAnswerAt;
        if (waited > m_slowAnswerNotice) {
            text = QStringLiteral("waiting for the lookup service (%1 s)...")
                       .arg(std::chrono::duration_cast<std::chrono::seconds>(waited).count());
        }
    }
    if (m_paneFull[0] != text || m_paneTip[0] != m_pane0Tip) {
        ShowPane(0, text, m_pane0Tip);
    }
}

QString CBrindlemarkDlg::ShownRowsText() const {
    const bool filtered =
        m_proxy->GetRowFilter() != RowFilter::All || !m_appliedUrlFilter.isEmpty();
    if (!filtered) {
        return {};
    }
    const int shown = m_proxy->rowCount();
    if (shown == 0) {
        return QStringLiteral("No row matches");
    }
    const int all = m_model->rowCount();
    return (all == 1 ? QStringLiteral("%1 of %2 row shown") : QStringLiteral("%1 of %2 rows shown"))
        .arg(shown)
        .arg(all);
}

void CBrindlemarkDlg::ShowShownRows() {
    const QString text = ShownRowsText();
    if (m_shownRows->text() != text) {
        m_shownRows->setText(text);
    }
}

bool CBrindlemarkDlg::CopySelectedUrls() {
    const std::vector<int> rows = SelectedListRows(*m_listUrls->selectionModel(), *m_proxy);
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
        if (row < 0) {
            return;
        }
        const QRect cell = m_listUrls->visualRect(m_proxy->index(shownRow, 1));
        m_listUrls->scrollTo(m_proxy->index(shownRow, 1));
        m_menuPoint =
            m_listUrls->viewport()->mapToGlobal(QPoint(cell.left() + cell.height(), cell.bottom()));
    }
    emit listRightClicked(row);
    m_menuPoint.reset();
}

std::vector<int> CBrindlemarkDlg::ShownListRows() const {
    const int shown = m_proxy->rowCount();
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(shown));
    for (int i = 0; i < shown; ++i) {
        rows.push_back(m_proxy->SourceRow(i));
    }
    return rows;
}

QPoint CBrindlemarkDlg::MenuPosition() const {
    return m_menuPoint.value_or(QCursor::pos());
}

void CBrindlemarkDlg::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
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
    QTimer::singleShot(0, this, [this, path] { emit urlFileDropped(path); });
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
    if (event->type() == QEvent::PaletteChange && m_model != nullptr) {
        m_model->SetDarkPalette(IsDarkWindow(palette().color(QPalette::Window)));
    }
    QDialog::changeEvent(event);
}

void CBrindlemarkDlg::reject() {
    if (m_state.IsBusy() && !Confirm(QStringLiteral("A check is running. Quit anyway?"))) {
        return;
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
        OpenOrSay(QUrl(QString::fromStdString(GetSettings().website)),
                  "No web browser could be started to open:\n" + GetSettings().website);
        return true;
    }
    if (event->type() == QEvent::Resize) {
        for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
            if (watched == m_panes[pane]) {
                ShowPane(pane, m_paneFull[pane], m_paneTip[pane]);
            }
        }
    }
    if (watched == m_filterChoice && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::ShortcutFocusReason) {
        QTimer::singleShot(0, m_filterChoice, &QComboBox::showPopup);
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tarnwick
