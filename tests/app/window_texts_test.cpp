// What the window says about itself: the confirmation before a load replaces a list
// under a run, the caption, pane 3 cut to fit, pane 0 during a long lookup, the count
// of rows a filter shows, and Alt+W.
#include "app/window/brindlemark_dlg.h"
#include "qt_wait.h"
#include "test_files.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::WaitUntil;

class WindowTexts : public ::testing::Test {
protected:
    WindowTexts() {
        m_dlg.OnInitDialog();
        m_dlg.show();
    }
    ~WindowTexts() override {
        m_dlg.State().EndRun();
        EXPECT_TRUE(m_dlg.State().WaitForThreads(std::chrono::seconds(30)));
    }
    // Loads `path` through the window and waits for the load to end; false when the
    // window did not start it.
    bool Load(const std::string& path) {
        if (!m_dlg.LoadUrlFile(path)) {
            return false;
        }
        EXPECT_TRUE(WaitUntil([&] { return !m_dlg.State().IsLoading(); }));
        m_dlg.Refresh();
        return true;
    }

    test::TempFolder m_folder;
    CBrindlemarkDlg m_dlg;
};

TEST_F(WindowTexts, LoadDuringARunAsksFirstAndNoKeepsTheListAndTheRun) {
    ASSERT_TRUE(Load(m_folder.Write("old.txt", "a.example\nb.example\n")));
    const std::string next = m_folder.Write("next.txt", "c.example\n");
    ASSERT_TRUE(m_dlg.State().BeginRun());
    {
        test::QuestionAnswerer answerer(QMessageBox::No);
        EXPECT_FALSE(m_dlg.LoadUrlFile(next));
        EXPECT_EQ(answerer.m_count, 1);
        EXPECT_EQ(answerer.m_text, "A run is active over the current list. Stop it and load "
                                   "next.txt?");
        EXPECT_TRUE(answerer.m_defaultIsNo);
        EXPECT_TRUE(m_dlg.State().KeepRunning());
        EXPECT_EQ(m_dlg.State().GetRowCount(), 2);
    }
    test::QuestionAnswerer answerer(QMessageBox::Yes);
    ASSERT_TRUE(m_dlg.LoadUrlFile(next));
    // The loader stops the run and waits for its last worker, played here.
    ASSERT_TRUE(WaitUntil([&] { return !m_dlg.State().KeepRunning(); }));
    m_dlg.State().EndRun();
    ASSERT_TRUE(WaitUntil([&] { return !m_dlg.State().IsLoading(); }));
    EXPECT_EQ(m_dlg.State().GetRowCount(), 1);
    EXPECT_EQ(m_dlg.State().GetRowUrl(0), "c.example");
}

TEST_F(WindowTexts, CaptionNamesTheFileOnlyOnceItReplacedTheList) {
    EXPECT_EQ(m_dlg.windowTitle(), "Tarnwick v1.0");
    ASSERT_TRUE(Load(m_folder.Write("urls.txt", "a.example\n")));
    EXPECT_EQ(m_dlg.windowTitle(), "Tarnwick v1.0 - urls.txt");
    for (const char* bytes : {"", " \n\n"}) {
        SCOPED_TRACE(bytes);
        test::MessageBoxCatcher catcher;
        ASSERT_TRUE(Load(m_folder.Write("kept.txt", bytes)));
        ASSERT_TRUE(WaitUntil([&] { return catcher.Count() == 1; }));
        EXPECT_TRUE(catcher.Text().startsWith("No URL in "));
        EXPECT_EQ(m_dlg.windowTitle(), "Tarnwick v1.0 - urls.txt");
    }
    test::MessageBoxCatcher catcher;
    ASSERT_TRUE(Load(m_folder.Write("binary.txt", std::string("a.example\0b", 11))));
    ASSERT_TRUE(WaitUntil([&] { return catcher.Count() == 1; }));
    EXPECT_TRUE(catcher.Text().contains("NUL bytes"));
    EXPECT_EQ(m_dlg.windowTitle(), "Tarnwick v1.0 - urls.txt");
}

TEST_F(WindowTexts, PaneThreeIsCutToItsWidthAndItsTooltipHoldsTheWholeText) {
    QLabel* pane = m_dlg.StatusPane(Pane::Detail);
    const std::string reason(300, 'r');
    struct Case {
        const char* name;
        bool running;
        std::string detail;
        std::string shownStart; // what the pane shows first
    } const cases[] = {
        {"idle, long text", false, "3 result lines not written: " + reason, "3 result lines"},
        {"run with failures: the count first", true, "failed: 3 (" + reason + ")",
         "failed: 3 · 40%"},
        {"run without failures: the progress", true, "", "40%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.running) {
            ASSERT_TRUE(m_dlg.State().BeginRun());
        }
        m_dlg.State().SetStatusText(Pane::Summary, "total:100  checked:40  red:0");
        m_dlg.State().SetStatusText(Pane::Detail, c.detail);
        m_dlg.Refresh();
        EXPECT_TRUE(pane->text().startsWith(QString::fromStdString(c.shownStart)))
            << pane->text().toStdString();
        EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()),
                  pane->contentsRect().width());
        if (!c.detail.empty()) {
            EXPECT_TRUE(pane->text().endsWith(QChar(0x2026)));
            EXPECT_TRUE(pane->toolTip().contains(QString::fromStdString(reason)));
            // Wider, it shows more of the same text.
            const QString narrow = pane->text();
            m_dlg.resize(m_dlg.width() + 300, m_dlg.height());
            ASSERT_TRUE(WaitUntil([&] { return pane->text().size() > narrow.size(); }));
            m_dlg.resize(m_dlg.minimumSize());
        }
        m_dlg.State().EndRun();
    }
}

// The whole text is checked: the pane cuts it to its width, which depends on the font.
TEST_F(WindowTexts, StatePaneSaysHowLongALookupHasWaitedUntilAnAnswerComes) {
    m_dlg.SetSlowAnswerNotice(std::chrono::milliseconds(300));
    ASSERT_TRUE(m_dlg.State().BeginRun());
    m_dlg.State().SetStatusText(Pane::State, "Running...");
    m_dlg.State().SetStatusText(Pane::Summary, "total:1000  checked:0  red:0");
    m_dlg.Refresh();
    EXPECT_EQ(m_dlg.PaneWholeText(Pane::State), "Running...");
    ASSERT_TRUE(WaitUntil([&] {
        return m_dlg.PaneWholeText(Pane::State).startsWith("waiting for the lookup service (");
    }));
    EXPECT_TRUE(m_dlg.PaneWholeText(Pane::State).endsWith(" s)..."));
    // The pane shows as much of it as fits (a wider font cuts it shorter).
    const QLabel* pane = m_dlg.StatusPane(Pane::State);
    EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->contentsRect().width());
    m_dlg.State().SetStatusText(Pane::Summary, "total:1000  checked:500  red:0");
    m_dlg.Refresh();
    EXPECT_EQ(m_dlg.PaneWholeText(Pane::State), "Running...");
    // A retry's own wait is shown as the engine words it.
    m_dlg.State().SetStatusText(Pane::State, "waiting 4 s (HTTP 429)...");
    m_dlg.Refresh();
    EXPECT_EQ(m_dlg.PaneWholeText(Pane::State), "waiting 4 s (HTTP 429)...");
}

TEST_F(WindowTexts, FilterSaysHowManyRowsItShows) {
    const char* statuses[] = {"good", "MALWARE", "", "check failed"};
    for (int row = 0; row < 4; ++row) {
        m_dlg.State().AddRow(row, "http://h" + std::to_string(row) + ".example/");
        m_dlg.State().SetRowStatus(row, statuses[row]);
    }
    m_dlg.Refresh();
    EXPECT_EQ(m_dlg.ShownRowsText(), "");
    m_dlg.FilterChoice()->setCurrentIndex(1); // Threats
    EXPECT_EQ(m_dlg.ShownRowsText(), "1 of 4 rows shown");
    QTest::keyClicks(m_dlg.FilterBox(), "h3");
    ASSERT_TRUE(WaitUntil([&] { return m_dlg.ShownRowsText() == "No row matches"; }));
    m_dlg.FilterChoice()->setCurrentIndex(0);
    EXPECT_EQ(m_dlg.ShownRowsText(), "1 of 4 rows shown");
    m_dlg.FilterBox()->clear();
    ASSERT_TRUE(WaitUntil([&] { return m_dlg.ShownRowsText() == ""; }));
}

TEST_F(WindowTexts, AltWOpensTheShowList) {
    m_dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
    QTest::keyClick(m_dlg.ListView(), Qt::Key_W, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg.FilterChoice()->view()->isVisible(); }));
    m_dlg.FilterChoice()->hidePopup();
}

// At the window's default size every pane cuts a text too long for it with "…" and
// keeps the whole text as its tooltip, following each change; once a run is over pane 3
// says how long it took and where its results are.
TEST_F(WindowTexts, EveryPaneCutsWithAnEllipsisAndKeepsItsWholeTextAsTooltip) {
    const std::string tail(200, 'x');
    const std::pair<Pane, std::string> longTexts[] = {
        {Pane::State, "48729 urls loaded (43540 distinct; 1271 lines skipped: no \".\" or "
                      "blank; 3 lines longer than 8 KiB skipped)."},
        {Pane::Threads, "16 threads " + tail},
        {Pane::Summary, "total:48729  checked:40495  red:29  not a URL:1271 " + tail},
        {Pane::Detail, "failed: 3 (" + tail + ")"},
    };
    for (const auto& [pane, text] : longTexts) {
        SCOPED_TRACE(text);
        QLabel* label = m_dlg.StatusPane(pane);
        m_dlg.State().SetStatusText(pane, text);
        m_dlg.Refresh();
        EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                  label->contentsRect().width());
        EXPECT_TRUE(label->toolTip().startsWith(QString::fromStdString(text)))
            << label->toolTip().toStdString();
        m_dlg.State().SetStatusText(pane, "short");
        m_dlg.Refresh();
        EXPECT_EQ(label->text(), "short");
        EXPECT_TRUE(label->toolTip().startsWith("short")) << label->toolTip().toStdString();
    }

    m_dlg.State().SetStatusText(Pane::Detail, "");
    m_dlg.State().Tally().SetEndNote("took 2 min 05 s; results in /data/Result_2026-05-01/");
    m_dlg.Refresh();
    EXPECT_EQ(m_dlg.PaneWholeText(Pane::Detail),
              "took 2 min 05 s; results in /data/Result_2026-05-01/");
    EXPECT_TRUE(m_dlg.StatusPane(Pane::Detail)->toolTip().startsWith("took 2 min 05 s; results"));
}

} // namespace
} // namespace tarnwick
