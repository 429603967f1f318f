// "Export Results..." in the window: the dialog's choices, the file written on a
// worker thread, and the box that says how it went.
#include "app/window/brindlemark_dlg.h"
#include "app/window/export_dialog.h"
#include "app/window/url_filter_proxy.h"
#include "app/window_export.h"
#include "qt_wait.h"
#include "test_files.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace tarnwick {
namespace {

using test::WaitUntil;

// Fills in the export dialog once it shows, and presses Export.
class ExportDialogFiller {
public:
    ExportDialogFiller(const std::string& path, bool jsonLines, bool shownOnly,
                       bool keepColumns = false) {
        m_timer.setInterval(5);
        QObject::connect(
            &m_timer, &QTimer::timeout, [this, path, jsonLines, shownOnly, keepColumns] {
                auto* dialog = qobject_cast<ExportDialog*>(QApplication::activeModalWidget());
                if (dialog == nullptr) {
                    return;
                }
                (jsonLines ? dialog->JsonLinesChoice() : dialog->CsvChoice())->setChecked(true);
                (shownOnly ? dialog->ShownRowsChoice() : dialog->AllRowsChoice())->setChecked(true);
                dialog->PathBox()->setText(QString::fromStdString(path));
                dialog->KeepColumnsChoice()->setChecked(keepColumns);
                m_seen = true;
                m_timer.stop();
                dialog->accept();
            });
        m_timer.start();
    }
    bool Seen() const { return m_seen; }

private:
    QTimer m_timer;
    bool m_seen = false;
};

class WindowExport : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&m_dlg, &CBrindlemarkDlg::exportClicked, &m_dlg,
                         [this] { OnExportResults(m_dlg); });
        AppState& state = m_dlg.State();
        state.AddRow(0, "http://a.example/");
        state.AddRow(1, "http://evil.example/");
        state.AddRow(2, "-1.example/");
        state.CommitRowStatuses(state.GetListGeneration(), {0, 1, 2},
                                {"good", "MALWARE", "SOCIAL_ENGINEERING"}, nullptr);
        m_dlg.show();
        m_dlg.Refresh();
    }
    void TearDown() override {
        EXPECT_TRUE(m_dlg.State().WaitForThreads(std::chrono::seconds(20)));
    }

    test::TempFolder m_folder;
    CBrindlemarkDlg m_dlg;
};

TEST_F(WindowExport, CtrlEWritesTheShownRowsInTheirOrder) {
    // Threats only, so two of the three rows show.
    m_dlg.FilterChoice()->setCurrentIndex(static_cast<int>(RowFilter::Threats));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg.ListProxy()->rowCount() == 2; }));
    const std::string path = m_folder.Path("shown.jsonl");
    ExportDialogFiller filler(path, true, true);
    test::MessageBoxCatcher catcher;
    m_dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
    QTest::keyClick(m_dlg.windowHandle(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return catcher.Count() == 1; }));
    EXPECT_TRUE(filler.Seen());
    EXPECT_EQ(catcher.Text().toStdString(), "Exported 2 rows to " + path + ".");
    const std::string text = test::ReadFileBytes(path);
    EXPECT_TRUE(text.starts_with(R"({"row":2,"url":"http://evil.example/","verdict":"threat",)"
                                 R"("threat_types":["MALWARE"])"))
        << text;
    EXPECT_NE(text.find("\n{\"row\":3,\"url\":\"-1.example/\""), std::string::npos) << text;
}

TEST_F(WindowExport, TheButtonWritesTheWholeListOrSaysWhyItCannot) {
    struct Case {
        const char* name;
        std::string path;
        std::string box;
    } cases[] = {
        {"whole list", m_folder.Path("all.csv"),
         "Exported 3 rows to " + m_folder.Path("all.csv") + "."},
        {"missing folder", m_folder.Path("gone/all.csv"),
         "The results could not be exported: " + m_folder.Path("gone/all.csv") + ": its folder \"" +
             m_folder.Path("gone") + "\" cannot be used: No such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportDialogFiller filler(c.path, false, false);
        test::MessageBoxCatcher catcher;
        QTest::mouseClick(m_dlg.ExportButton(), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return catcher.Count() == 1; }));
        EXPECT_EQ(catcher.Text().toStdString(), c.box);
    }
    const std::string csv = test::ReadFileBytes(m_folder.Path("all.csv"));
    EXPECT_TRUE(csv.starts_with("row,url,verdict,threat_types,reason,checked_at\r\n"
                                "1,http://a.example/,good,,,20"))
        << csv;
    EXPECT_NE(csv.find("\r\n3,'-1.example/,threat,SOCIAL_ENGINEERING,,20"), std::string::npos)
        << csv;
}

// Closing the window ends the process without waiting for workers; an export being
// written is let finish, or, when it takes too long, cancelled: either the whole file
// or none, and never a temporary file left behind.
TEST_F(WindowExport, ClosingMidExportLeavesTheWholeFileOrNone) {
    AppState& state = m_dlg.State();
    state.ClearRows();
    constexpr int kRows = 200000;
    for (int row = 0; row < kRows; ++row) {
        state.AddRow(row, "http://host" + std::to_string(row) + ".example/page");
    }
    m_dlg.Refresh();
    struct Case {
        const char* name;
        std::chrono::milliseconds patience;
        bool mustBeWhole;
    } const cases[] = {{"finishes", std::chrono::seconds(30), true},
                       {"cancelled", std::chrono::milliseconds(0), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_folder.Path(std::string(c.name) + ".csv");
        ExportDialogFiller filler(path, false, false);
        QTest::mouseClick(m_dlg.ExportButton(), Qt::LeftButton);
        ASSERT_TRUE(filler.Seen());
        EndRunningExport(m_dlg, c.patience);
        // What the process would leave if it ended now.
        const std::map<std::string, std::string> files = test::ReadFolderFiles(m_folder.Path(""));
        for (const auto& [name, bytes] : files) {
            EXPECT_FALSE(name.ends_with(".part")) << name;
        }
        const auto written = files.find(std::string(c.name) + ".csv");
        EXPECT_TRUE(written != files.end() || !c.mustBeWhole);
        if (written != files.end()) {
            EXPECT_EQ(std::count(written->second.begin(), written->second.end(), '\n'), kRows + 1);
        }
        // The poll timer says how it went; that box is not what this test is about.
        test::MessageBoxCatcher catcher;
        ASSERT_TRUE(WaitUntil([&] { return catcher.Count() == 1; }));
    }
}

// The dialog offers to keep the list's own columns only for a CSV list and a CSV
// export, its "&File:" label takes Alt+F to the path box instead of showing the "&",
// and a count of one reads "1 row".
TEST(ExportDialogChoices, KeepColumnsOnlyForACsvListAndCsv) {
    for (const bool csvList : {false, true}) {
        SCOPED_TRACE(csvList);
        ExportDialog dialog(1, 1, QStringLiteral("/tmp/x.csv"), csvList);
        EXPECT_EQ(dialog.KeepColumnsChoice()->isEnabled(), csvList);
        dialog.KeepColumnsChoice()->setChecked(true);
        EXPECT_EQ(dialog.Choice().keepColumns, csvList);
        dialog.JsonLinesChoice()->setChecked(true);
        EXPECT_FALSE(dialog.KeepColumnsChoice()->isEnabled());
        EXPECT_FALSE(dialog.Choice().keepColumns);
        dialog.CsvChoice()->setChecked(true);
        EXPECT_EQ(dialog.Choice().keepColumns, csvList);
        EXPECT_EQ(dialog.PathLabel()->buddy(), dialog.PathBox());
        EXPECT_EQ(dialog.AllRowsChoice()->text(), "&Whole list (1 row)");
    }
}

// Through the window: a CSV list's rows come back with their own columns, and the box
// that says so is titled with the program's name.
TEST_F(WindowExport, KeepsTheColumnsOfACsvList) {
    AppState& state = m_dlg.State();
    state.ClearRows();
    const std::vector<std::string_view> fields = {"Alpha", "http://evil.example/", "a, b"};
    state.AddRow(0, "http://evil.example/", {3, &fields});
    state.Rows().SetSourceColumns({"name", "url", "note"});
    state.CommitRowStatuses(state.GetListGeneration(), {0}, {"MALWARE"}, nullptr);
    m_dlg.Refresh();
    const std::string path = m_folder.Path("kept.csv");
    ExportDialogFiller filler(path, false, false, true);
    test::MessageBoxCatcher catcher;
    QTest::mouseClick(m_dlg.ExportButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return catcher.Count() == 1; }));
    EXPECT_EQ(catcher.Caption(), "Tarnwick");
    EXPECT_EQ(catcher.Text().toStdString(), "Exported 1 row to " + path + ".");
    const std::string csv = test::ReadFileBytes(path);
    EXPECT_TRUE(csv.starts_with("name,url,note,verdict,threat_types,reason,checked_at\r\n"
                                "Alpha,http://evil.example/,\"a, b\",threat,MALWARE,,20"))
        << csv;
}

} // namespace
} // namespace tarnwick
