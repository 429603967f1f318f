// The list as a user works it: sorting by a header click, the verdict and URL
// filters, rows that change under a sorted and filtered view, the row menu's
// list rows, copying several URLs, and the keys of the window.
#include "app/window/brindlemark_dlg.h"
#include "app/window/scaling.h"
#include "app/window/url_filter_proxy.h"
#include "qt_wait.h"
#include "res/resource_ids.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace tarnwick {
namespace {

using test::WaitUntil;

// One row of every kind, URLs in no order, so that every sort moves rows.
struct Row {
    const char* url;
    const char* status;
};
constexpr Row kRows[] = {
    {"http://d.example/", "good"},           {"http://B.example/", "MALWARE"},
    {"http://f.example/x", "check failed"},  {"http://a.example/", ""},
    {"http://e.example/", "checking..."},    {"http://c.example/", "SOCIAL_ENGINEERING"},
    {"http://g.example/", "Unknown Threat"}, {"http://h.example/x", "good"},
};

class ListView : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < static_cast<int>(std::size(kRows)); ++i) {
            m_dlg.State().AddRow(i, kRows[i].url);
            m_dlg.State().SetRowStatus(i, kRows[i].status);
        }
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_dlg));
        m_dlg.Refresh();
    }

    QTableView* View() const { return m_dlg.ListView(); }
    UrlFilterProxy* Proxy() const { return m_dlg.ListProxy(); }

    // The URLs in the order the view shows them, read through the view's model.
    std::vector<std::string> Shown() const {
        std::vector<std::string> urls;
        const QAbstractItemModel* model = View()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            urls.push_back(model->index(row, 1).data().toString().toStdString());
        }
        return urls;
    }

    // Clicks alternate between two points well apart, so that two clicks on one
    // header never make a double click.
    void ClickHeader(int column) {
        QHeaderView* header = View()->horizontalHeader();
        m_clickLeft = !m_clickLeft;
        const QPoint at(header->sectionViewportPosition(column) + (m_clickLeft ? 4 : 24),
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    // The list row shown at `shownRow` as the list's own store has it.
    std::string UrlOfShown(int shownRow) const {
        return m_dlg.State().GetRowUrl(Proxy()->SourceRow(shownRow));
    }

    CBrindlemarkDlg m_dlg;
    bool m_clickLeft = false;
};

TEST_F(ListView, HeaderClicksSortByEachColumnBothWays) {
    struct Case {
        const char* name;
        int column;
        int clicks; // a second click on a column turns its order round
        std::vector<std::string> order;
    } const cases[] = {
        {"url ascending (bytes: capitals first)",
         1,
         1,
         {"http://B.example/", "http://a.example/", "http://c.example/", "http://d.example/",
          "http://e.example/", "http://f.example/x", "http://g.example/", "http://h.example/x"}},
        {"url descending",
         1,
         2,
         {"http://h.example/x", "http://g.example/", "http://f.example/x", "http://e.example/",
          "http://d.example/", "http://c.example/", "http://a.example/", "http://B.example/"}},
        // Equal statuses keep the list's order, in both directions.
        {"status ascending",
         2,
         1,
         {"http://a.example/", "http://B.example/", "http://c.example/", "http://g.example/",
          "http://f.example/x", "http://e.example/", "http://d.example/", "http://h.example/x"}},
        {"status descending",
         2,
         2,
         {"http://d.example/", "http://h.example/x", "http://e.example/", "http://f.example/x",
          "http://g.example/", "http://c.example/", "http://B.example/", "http://a.example/"}},
        {"number descending",
         0,
         2,
         {"http://h.example/x", "http://g.example/", "http://c.example/", "http://e.example/",
          "http://a.example/", "http://f.example/x", "http://B.example/", "http://d.example/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClickHeader(c.column == 0 ? 1 : 0); // start each case from another column
        for (int click = 0; click < c.clicks; ++click) {
            ClickHeader(c.column);
        }
        EXPECT_EQ(View()->horizontalHeader()->sortIndicatorSection(), c.column);
        EXPECT_EQ(Shown(), c.order);
        // Every shown cell belongs to the list row the proxy names.
        for (int row = 0; row < static_cast<int>(c.order.size()); ++row) {
            EXPECT_EQ(UrlOfShown(row), c.order[static_cast<std::size_t>(row)]);
        }
    }
    // "#" ascending is the list as loaded, passed through untouched.
    ClickHeader(0);
    if (View()->horizontalHeader()->sortIndicatorOrder() != Qt::AscendingOrder) {
        ClickHeader(0);
    }
    EXPECT_TRUE(Proxy()->IsPassThrough());
    EXPECT_EQ(Shown().front(), "http://d.example/");
}

TEST_F(ListView, ANewListShowsInItsOwnOrderButKeepsTheFilter) {
    ClickHeader(1);
    m_dlg.FilterChoice()->setCurrentIndex(m_dlg.FilterChoice()->findText("Not checked"));
    ASSERT_EQ(Shown(), (std::vector<std::string>{"http://a.example/", "http://e.example/"}));
    m_dlg.State().ClearRows();
    for (const char* url : {"http://z.example/", "http://y.example/", "http://x.example/"}) {
        m_dlg.State().AddRow(m_dlg.State().GetRowCount(), url);
    }
    m_dlg.State().SetRowStatus(1, "good");
    m_dlg.Refresh();
    EXPECT_EQ(View()->horizontalHeader()->sortIndicatorSection(), -1);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"http://z.example/", "http://x.example/"}));
    // A sort by status survives a new list.
    ClickHeader(2);
    ClickHeader(2);
    m_dlg.State().ClearRows();
    m_dlg.State().AddRow(0, "http://b.example/");
    m_dlg.State().AddRow(1, "http://a.example/");
    m_dlg.Refresh();
    EXPECT_EQ(View()->horizontalHeader()->sortIndicatorSection(), 2);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"http://b.example/", "http://a.example/"}));
}

TEST_F(ListView, FiltersByVerdictAndByUrlText) {
    struct Case {
        const char* name;
        const char* choice;
        const char* text;
        std::vector<std::string> shown;
    } const cases[] = {
        {"threats", "Threats", "", {"http://B.example/", "http://c.example/", "http://g.example/"}},
        {"check failed", "Check failed", "", {"http://f.example/x"}},
        {"good", "Good", "", {"http://d.example/", "http://h.example/x"}},
        {"not checked", "Not checked", "", {"http://a.example/", "http://e.example/"}},
        {"text, either case", "All", "b.EX", {"http://B.example/"}},
        {"text and verdict", "Good", "/x", {"http://h.example/x"}},
        {"nothing matches", "Threats", "/x", {}},
        {"all again", "All", "", {}},
    };
    QComboBox* choice = m_dlg.FilterChoice();
    QLineEdit* box = m_dlg.FilterBox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int index = choice->findText(c.choice);
        ASSERT_GE(index, 0);
        choice->setCurrentIndex(index);
        box->clear();
        QTest::keyClicks(box, c.text);
        std::vector<std::string> expected = c.shown;
        if (std::string(c.name) == "all again") {
            for (const Row& r : kRows) {
                expected.push_back(r.url);
            }
        }
        // The text filter applies once typing settles.
        EXPECT_TRUE(WaitUntil([&] { return Shown() == expected; }, std::chrono::seconds(5)));
        EXPECT_EQ(Shown(), expected);
        // The headers stay when no row is shown.
        EXPECT_EQ(View()->model()->headerData(1, Qt::Horizontal).toString(), "Url");
    }
    EXPECT_TRUE(Proxy()->IsPassThrough());
}

// The view that a sort and filter should give, worked out from the list's rows.
std::vector<std::string> ExpectedView(const CBrindlemarkDlg& dlg, RowFilter filter,
                                      bool byUrlDescending) {
    std::vector<std::string> urls;
    for (int row = 0; row < dlg.State().GetRowCount(); ++row) {
        if (StatusPassesFilter(filter, dlg.State().GetRowStatus(row))) {
            urls.push_back(dlg.State().GetRowUrl(row));
        }
    }
    if (byUrlDescending) {
        std::sort(urls.begin(), urls.end(), std::greater<>());
    }
    return urls;
}

TEST_F(ListView, SortedFilteredViewFollowsChangedAndAddedRowsAndKeepsTheSelection) {
    ClickHeader(1);
    ClickHeader(1); // URL descending
    m_dlg.FilterChoice()->setCurrentIndex(m_dlg.FilterChoice()->findText("Good"));
    ASSERT_EQ(Shown(), ExpectedView(m_dlg, RowFilter::Good, true));
    View()->selectRow(1);
    const std::string selected = UrlOfShown(1);

    // Refresh steps that change statuses into and out of the filter, and add rows.
    std::mt19937 random(7);
    const char* statuses[] = {"good", "check failed", "MALWARE", "checking...", ""};
    for (int step = 0; step < 40; ++step) {
        SCOPED_TRACE(step);
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const int row =
                static_cast<int>(random() % static_cast<unsigned>(m_dlg.State().GetRowCount()));
            if (m_dlg.State().GetRowUrl(row) != selected) {
                m_dlg.State().SetRowStatus(row, statuses[random() % std::size(statuses)]);
            }
        }
        if (step % 5 == 0) {
            const int row = m_dlg.State().GetRowCount();
            m_dlg.State().AddRow(row, "http://n" + std::to_string(random() % 1000) + ".example/");
            m_dlg.State().SetRowStatus(row, "good");
        }
        m_dlg.Refresh();
        ASSERT_EQ(Shown(), ExpectedView(m_dlg, RowFilter::Good, true));
        const QModelIndexList rows = View()->selectionModel()->selectedRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(UrlOfShown(rows.front().row()), selected);
    }
}

TEST_F(ListView, WorkersChangingStatusesNeverLeaveTheViewBehind) {
    // As a run does: threads write statuses while the UI thread catches up.
    ClickHeader(2); // by status
    m_dlg.FilterChoice()->setCurrentIndex(m_dlg.FilterChoice()->findText("Threats"));
    for (int i = 0; i < 2000; ++i) {
        m_dlg.State().AddRow(m_dlg.State().GetRowCount(),
                             "http://w" + std::to_string(i) + ".example/");
    }
    std::atomic<int> running{2};
    for (int worker = 0; worker < 2; ++worker) {
        m_dlg.State().StartThread([this, worker, &running] {
            for (int round = 0; round < 3; ++round) {
                for (int row = 8 + worker; row < m_dlg.State().GetRowCount(); row += 2) {
                    m_dlg.State().SetRowStatus(row, (row + round) % 3 == 0 ? "MALWARE" : "good");
                }
            }
            --running;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return running.load() == 0; }));
    ASSERT_TRUE(m_dlg.State().WaitForThreads(std::chrono::seconds(10)));
    m_dlg.Refresh();
    std::vector<std::string> expected;
    for (const char* status : {"MALWARE", "SOCIAL_ENGINEERING", "Unknown Threat"}) {
        for (int row = 0; row < m_dlg.State().GetRowCount(); ++row) {
            if (m_dlg.State().GetRowStatus(row) == status) {
                expected.push_back(m_dlg.State().GetRowUrl(row));
            }
        }
    }
    EXPECT_EQ(Shown(), expected);
}

TEST_F(ListView, RowMenuReceivesListRowsWhateverTheViewShows) {
    QSignalSpy menu(&m_dlg, &CBrindlemarkDlg::listRightClicked);
    ClickHeader(1);
    ClickHeader(1); // URL descending
    m_dlg.FilterChoice()->setCurrentIndex(m_dlg.FilterChoice()->findText("Threats"));
    ASSERT_EQ(Shown(), (std::vector<std::string>{"http://g.example/", "http://c.example/",
                                                 "http://B.example/"}));
    // Shown rows 0, 1 and 2 are list rows 6, 5 and 1.
    const int listRows[] = {6, 5, 1};
    for (int shown = 0; shown < 3; ++shown) {
        SCOPED_TRACE(shown);
        const QPoint at = View()->visualRect(View()->model()->index(shown, 1)).center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, View()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(View()->viewport(), &click);
        ASSERT_EQ(menu.count(), 1);
        EXPECT_EQ(menu.takeFirst().at(0).toInt(), listRows[shown]);
    }
    // From the keyboard, for the current row.
    View()->setFocus();
    View()->setCurrentIndex(View()->model()->index(1, 1));
    QTest::keyClick(View(), Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(View(), Qt::Key_Menu);
    ASSERT_EQ(menu.count(), 2);
    EXPECT_EQ(menu.at(0).at(0).toInt(), 5);
    EXPECT_EQ(menu.at(1).at(0).toInt(), 5);
    menu.clear();
    // Below the last row there is no row.
    const QPoint below(10, View()->viewport()->height() - 2);
    QContextMenuEvent empty(QContextMenuEvent::Mouse, below,
                            View()->viewport()->mapToGlobal(below));
    QApplication::sendEvent(View()->viewport(), &empty);
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(0).toInt(), -1);
}

TEST_F(ListView, CtrlCCopiesTheSelectedUrlsOneALineInViewOrder) {
    ClickHeader(1); // URL ascending
    QApplication::clipboard()->setText("before");
    View()->setFocus();
    // A click, a shift-click to extend, a ctrl-click to add one more row.
    auto cell = [this](int row) {
        return View()->visualRect(View()->model()->index(row, 1)).center();
    };
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, cell(5));
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::ShiftModifier, cell(6));
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, Qt::ControlModifier, cell(0));
    QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              "http://B.example/\nhttp://f.example/x\nhttp://g.example/");

    // Ctrl+A, then Ctrl+C: every shown row.
    QTest::keyClick(View(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().split('\n').size(),
              static_cast<qsizetype>(std::size(kRows)));
}

TEST_F(ListView, StatusColumnGrowsToItsLongestStatusThenCutsShortWithATooltip) {
    const int start = View()->columnWidth(2);
    const int limit = ScaleX(280);
    m_dlg.State().SetRowStatus(0, "UNWANTED_SOFTWARE");
    m_dlg.Refresh();
    const int wanted = View()->fontMetrics().horizontalAdvance("UNWANTED_SOFTWARE");
    ASSERT_TRUE(
        WaitUntil([&] { return View()->columnWidth(2) > wanted; }, std::chrono::seconds(5)));
    EXPECT_GE(View()->columnWidth(2), start);

    const QString longest(200, QLatin1Char('X'));
    m_dlg.State().SetRowStatus(1, longest.toStdString());
    m_dlg.Refresh();
    ASSERT_TRUE(
        WaitUntil([&] { return View()->columnWidth(2) == limit; }, std::chrono::seconds(5)));
    ASSERT_LT(limit, View()->fontMetrics().horizontalAdvance(longest));
    // The cut-short cell shows its whole text as a tooltip.
    const QPoint at = View()->visualRect(View()->model()->index(1, 2)).center();
    QHelpEvent help(QEvent::ToolTip, at, View()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(View()->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), longest);
    QToolTip::hideText();
}

TEST(MainWindow, KeysReachTheirControlsAndEveryControlHasAName) {
    CBrindlemarkDlg dlg;
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(QApplication::focusWidget(), dlg.ListView());

    QSignalSpy load(&dlg, &CBrindlemarkDlg::loadClicked);
    QSignalSpy start(&dlg, &CBrindlemarkDlg::startClicked);
    QTest::keyClick(dlg.windowHandle(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(load.count(), 1);
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(start.count(), 0); // Start is disabled until preparation succeeds
    for (const Button button : {Button::Start, Button::Stop, Button::CheckFailedAgain}) {
        dlg.State().EnableButton(button, true);
    }
    dlg.Refresh();
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(dlg.windowHandle(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(start.count(), 2);
    dlg.State().EnableButton(Button::Load, false); // a load is under way
    dlg.Refresh();
    QTest::keyClick(dlg.windowHandle(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(load.count(), 1);
    dlg.State().EnableButton(Button::Load, true);
    dlg.Refresh();

    QTest::keyClick(dlg.windowHandle(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), dlg.FilterBox());

    // Tab goes list, Load, Start, Stop, Check Failed Again, then the filter.
    dlg.ListView()->setFocus();
    const QWidget* order[] = {dlg.GetButton(Button::Load), dlg.GetButton(Button::Start),
                              dlg.GetButton(Button::Stop), dlg.GetButton(Button::CheckFailedAgain),
                              dlg.FilterChoice(),          dlg.FilterBox()};
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }

    // Every button has its own Alt mnemonic; every control a name that says what it is.
    QList<QKeySequence> mnemonics;
    for (const QPushButton* button : dlg.findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->text().toStdString());
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        EXPECT_FALSE(mnemonic.isEmpty());
        EXPECT_FALSE(mnemonics.contains(mnemonic));
        mnemonics.append(mnemonic);
        EXPECT_FALSE(button->accessibleName().isEmpty());
        EXPECT_FALSE(button->accessibleName().contains('&'));
    }
    for (const QWidget* control :
         {static_cast<const QWidget*>(dlg.ListView()), static_cast<const QWidget*>(dlg.FilterBox()),
          static_cast<const QWidget*>(dlg.FilterChoice()),
          static_cast<const QWidget*>(dlg.ProgressBar()),
          static_cast<const QWidget*>(dlg.WebsiteLabel())}) {
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
    }
    for (const Pane pane : {Pane::State, Pane::Threads, Pane::Summary, Pane::Detail}) {
        EXPECT_FALSE(dlg.StatusPane(pane)->accessibleName().isEmpty());
    }
    // Alt+L presses Load through its mnemonic (the press is animated first).
    QTest::keyClick(dlg.windowHandle(), Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return load.count() == 2; }, std::chrono::seconds(5)));
}

TEST(MainWindow, ResizingKeepsTheListAndColumnsFillingTheWindow) {
    CBrindlemarkDlg dlg;
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QSize smallest = dlg.minimumSize();
    QTableView* view = dlg.ListView();
    const QSize sizes[] = {{1100, 700}, {1600, 1000}, smallest, {smallest.width() - 50, 300}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        dlg.resize(size);
        ASSERT_TRUE(WaitUntil([&] { return dlg.size() == size.expandedTo(smallest); },
                              std::chrono::seconds(5)));
        QApplication::processEvents();
        // The list spans the window but for its margins, and the columns span the list.
        const QRect list = view->geometry();
        EXPECT_LT(dlg.width() - list.width(), 40);
        EXPECT_GT(list.height(), dlg.height() / 2);
        const int columns = view->columnWidth(0) + view->columnWidth(1) + view->columnWidth(2);
        EXPECT_EQ(columns, view->viewport()->width());
        // The buttons sit below the list and above the status bar, inside the window.
        const QRect stop = dlg.GetButton(Button::Stop)->geometry();
        EXPECT_GT(stop.top(), list.bottom());
        EXPECT_LT(stop.bottom(), dlg.StatusBar()->geometry().top());
        EXPECT_LE(dlg.GetButton(Button::CheckFailedAgain)->geometry().right(), dlg.width());
        EXPECT_EQ(dlg.StatusBar()->geometry().bottom(), dlg.height() - 1);
    }
    // Growing the window gives the extra room to the list and to the URL column.
    dlg.resize(smallest);
    ASSERT_TRUE(WaitUntil([&] { return dlg.size() == smallest; }, std::chrono::seconds(5)));
    QApplication::processEvents();
    const QSize listBefore = view->size();
    const int urlBefore = view->columnWidth(1);
    const int statusBefore = view->columnWidth(2);
    dlg.resize(smallest + QSize(300, 200));
    ASSERT_TRUE(WaitUntil([&] { return view->size() == listBefore + QSize(300, 200); },
                          std::chrono::seconds(5)));
    EXPECT_EQ(view->columnWidth(1), urlBefore + 300);
    EXPECT_EQ(view->columnWidth(2), statusBefore);
}

TEST(MainWindow, ProgressShowsInThePanesAndBarDuringARun) {
    CBrindlemarkDlg dlg;
    dlg.show();
    EXPECT_FALSE(dlg.ProgressBar()->isVisible());

    ASSERT_TRUE(dlg.State().BeginRun());
    dlg.State().SetStatusText(Pane::Summary, "total:1000  checked:250  red:3");
    dlg.Refresh();
    EXPECT_TRUE(dlg.ProgressBar()->isVisible());
    EXPECT_EQ(dlg.ProgressBar()->maximum(), 1000);
    EXPECT_EQ(dlg.ProgressBar()->value(), 250);
    EXPECT_TRUE(dlg.StatusPane(Pane::Detail)->text().startsWith(QString::fromUtf8("25% \u00b7 ")))
        << dlg.StatusPane(Pane::Detail)->text().toStdString();
    EXPECT_EQ(dlg.StatusPane(Pane::Summary)->text(), "total:1000  checked:250  red:3");
    EXPECT_EQ(dlg.State().StatusText(Pane::Detail), ""); // the stored pane text is the run's own

    // Failures come first, then the progress and the reason, cut to the pane's width;
    // the tooltip has all of it.
    dlg.State().SetStatusText(Pane::Detail, "failed: 500 (HTTP 503)");
    dlg.State().SetStatusText(Pane::Summary, "total:1000  checked:750  red:3");
    dlg.Refresh();
    const QString failedFirst = QString::fromUtf8("failed: 500 \u00b7 75% \u00b7 ");
    EXPECT_TRUE(dlg.StatusPane(Pane::Detail)->text().startsWith(failedFirst.left(18)))
        << dlg.StatusPane(Pane::Detail)->text().toStdString();
    EXPECT_TRUE(dlg.StatusPane(Pane::Detail)->toolTip().startsWith(failedFirst));
    EXPECT_TRUE(dlg.StatusPane(Pane::Detail)->toolTip().contains("(HTTP 503)"));

    // The run ends: the bar goes at the next tick, pane 3 keeps its text.
    dlg.State().EndRun();
    EXPECT_TRUE(
        WaitUntil([&] { return !dlg.ProgressBar()->isVisible(); }, std::chrono::seconds(5)));
    EXPECT_EQ(dlg.StatusPane(Pane::Detail)->text(), "failed: 500 (HTTP 503)");
    EXPECT_EQ(dlg.StatusPane(Pane::Detail)->toolTip(), "failed: 500 (HTTP 503)");

    // A load shows a busy bar (its length is known only at its end).
    ASSERT_TRUE(dlg.State().BeginLoad());
    dlg.Refresh();
    EXPECT_TRUE(dlg.ProgressBar()->isVisible());
    EXPECT_EQ(dlg.ProgressBar()->maximum(), 0);
    dlg.State().EndLoad();
    EXPECT_TRUE(
        WaitUntil([&] { return !dlg.ProgressBar()->isVisible(); }, std::chrono::seconds(5)));
}

} // namespace
} // namespace tarnwick
