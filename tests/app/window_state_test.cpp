#include "app/window/brindlemark_dlg.h"
#include "app/window/module_folder.h"
#include "app/window/scaling.h"
#include "qt_wait.h"
#include "res/resource_ids.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::WaitUntil;

QString Cell(const QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

TEST(WindowState, ListShowsRowsAddedFromAWorkerThread) {
    CBrindlemarkDlg dlg;
    dlg.StartThread([&dlg] {
        for (int i = 0; i < 2500; ++i) {
            dlg.AddRow(i, "http://host" + std::to_string(i) + ".example/");
            // Each operation has taken effect when it returns.
            ASSERT_EQ(dlg.GetRowCount(), i + 1);
        }
        dlg.SetRowStatus(7, "good");
        dlg.SetStatusText(0, "2500 urls loaded.");
        dlg.EnableButton(res::kButtonStart, true);
    });
    ASSERT_TRUE(dlg.WaitForThreads(std::chrono::seconds(20)));
    QTableView* view = dlg.ListView();
    ASSERT_TRUE(WaitUntil([&] { return view->model()->rowCount() == 2500; }));
    ASSERT_TRUE(WaitUntil([&] { return dlg.StatusPane(0)->text() == "2500 urls loaded."; }));
    EXPECT_EQ(Cell(view, 0, 0), "1");
    EXPECT_EQ(Cell(view, 2499, 0), "2500");
    EXPECT_EQ(Cell(view, 2499, 1), "http://host2499.example/");
    EXPECT_EQ(Cell(view, 7, 2), "good");
    EXPECT_TRUE(dlg.Button(res::kButtonStart)->isEnabled());
    EXPECT_FALSE(dlg.Button(res::kButtonStop)->isEnabled());
}

TEST(WindowState, ClearRowsEmptiesTheListAndNumbersStartAgain) {
    CBrindlemarkDlg dlg;
    dlg.AddRow(0, "a.example");
    dlg.AddRow(1, "b.example");
    dlg.Refresh();
    dlg.ClearRows();
    dlg.AddRow(0, "c.example");
    dlg.Refresh();
    EXPECT_EQ(dlg.ListView()->model()->rowCount(), 1);
    EXPECT_EQ(Cell(dlg.ListView(), 0, 0), "1");
    EXPECT_EQ(Cell(dlg.ListView(), 0, 1), "c.example");
}

TEST(WindowState, PanesAndButtonsStartAsTheTemplateSays) {
    CBrindlemarkDlg dlg;
    EXPECT_TRUE(dlg.Button(res::kButtonLoad)->isEnabled());
    EXPECT_FALSE(dlg.Button(res::kButtonStart)->isEnabled());
    EXPECT_FALSE(dlg.Button(res::kButtonStop)->isEnabled());
    EXPECT_EQ(dlg.Button(res::kButtonLoad)->text(), "&Load Urls From File");
    for (int pane = 0; pane < 4; ++pane) {
        ASSERT_NE(dlg.StatusPane(pane), nullptr);
        EXPECT_TRUE(dlg.StatusPane(pane)->text().isEmpty());
    }
    EXPECT_EQ(dlg.StatusPane(4), nullptr);
    // Texts are shown as the local 8-bit encoding's reading of the bytes.
    dlg.SetStatusText(2, "total:3");
    dlg.SetStatusText(9, "ignored");
    dlg.Refresh();
    EXPECT_EQ(dlg.StatusPane(2)->text(), "total:3");
    EXPECT_EQ(dlg.StatusText(2), "total:3");
}

TEST(ModuleFolder, CutsAfterTheLastSeparator) {
    struct Case {
        const char* path;
        const char* folder;
    } const cases[] = {
        {"/usr/bin/tarnwick", "/usr/bin/"},
        {"C:\\Tools\\tarnwick.exe", "C:\\Tools\\"},
        {"tarnwick", "tarnwick"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FolderOfPath(c.path), c.folder);
    }
    const std::string own = ModuleFolder();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own.back(), '/');
}

} // namespace
} // namespace tarnwick
