/*
 * Checks how changes made through a dialog's state reach its list, panes and buttons. The state
 * can be written from a worker thread, while the widgets are read on the test's own thread. They
 * may lag behind the state, so a test either polls with WaitUntil or calls Refresh before looking
 * at them.
 */
#include "app/window/brindlemark_dlg.h"
#include "app/window/scaling.h"
#include "qt_wait.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::WaitUntil;

// Goes through the model, so it sees a cell's text even when the row is scrolled out of view. An
// index outside the model gives an empty string.
QString Cell(const QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

TEST(WindowState, ListShowsRowsAddedFromAWorkerThread) {
    CBrindlemarkDlg dlg;
    // The worker holds a reference to the dialog, so it must end before the dialog does. A failed
    // ASSERT inside the lambda leaves only the lambda, and the test itself carries on.
    dlg.State().StartThread([&dlg] {
        for (int i = 0; i < 2500; ++i) {
            dlg.State().AddRow(i, "http://host" + std::to_string(i) + ".example/");
            // Each operation has taken effect when it returns.
            ASSERT_EQ(dlg.State().GetRowCount(), i + 1);
        }
        dlg.State().SetRowStatus(7, "good");
        dlg.State().SetStatusText(Pane::State, "2500 urls loaded.");
        dlg.State().EnableButton(Button::Start, true);
    });
    ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(20)));
    QTableView* view = dlg.ListView();
    // The worker's end only means the state is complete; the view may still be catching up, hence
    // the polling.
    ASSERT_TRUE(WaitUntil([&] { return view->model()->rowCount() == 2500; }));
    ASSERT_TRUE(
        WaitUntil([&] { return dlg.StatusPane(Pane::State)->text() == "2500 urls loaded."; }));
    // The first column counts from 1 while rows count from 0: row 0 shows 1 and row 2499 shows
    // 2500.
    EXPECT_EQ(Cell(view, 0, 0), "1");
    EXPECT_EQ(Cell(view, 2499, 0), "2500");
    EXPECT_EQ(Cell(view, 2499, 1), "http://host2499.example/");
    EXPECT_EQ(Cell(view, 7, 2), "good");
    EXPECT_TRUE(dlg.GetButton(Button::Start)->isEnabled());
    EXPECT_FALSE(dlg.GetButton(Button::Stop)->isEnabled());
}

TEST(WindowState, ClearRowsEmptiesTheListAndNumbersStartAgain) {
    CBrindlemarkDlg dlg;
    dlg.State().AddRow(0, "a.example");
    dlg.State().AddRow(1, "b.example");
    // Puts both old rows in the view first. The clear and the new row then arrive together at the
    // next refresh, which must drop a.example rather than keep it as row 0.
    dlg.Refresh();
    dlg.State().ClearRows();
    dlg.State().AddRow(0, "c.example");
    dlg.Refresh();
    EXPECT_EQ(dlg.ListView()->model()->rowCount(), 1);
    EXPECT_EQ(Cell(dlg.ListView(), 0, 0), "1");
    EXPECT_EQ(Cell(dlg.ListView(), 0, 1), "c.example");
}

TEST(WindowState, PanesAndButtonsStartAsTheTemplateSays) {
    CBrindlemarkDlg dlg;
    EXPECT_TRUE(dlg.GetButton(Button::Load)->isEnabled());
    EXPECT_FALSE(dlg.GetButton(Button::Start)->isEnabled());
    EXPECT_FALSE(dlg.GetButton(Button::Stop)->isEnabled());
    // The ampersand is Qt's mark for the shortcut letter and is part of the text that text()
    // returns.
    EXPECT_EQ(dlg.GetButton(Button::Load)->text(), "&Load Urls From File");
    for (const Pane pane : {Pane::State, Pane::Threads, Pane::Summary, Pane::Detail}) {
        ASSERT_NE(dlg.StatusPane(pane), nullptr);
        EXPECT_TRUE(dlg.StatusPane(pane)->text().isEmpty());
    }
    // Texts are shown as the local 8-bit encoding's reading of the bytes.
    dlg.State().SetStatusText(Pane::Summary, "total:3");
    dlg.Refresh();
    EXPECT_EQ(dlg.StatusPane(Pane::Summary)->text(), "total:3");
    EXPECT_EQ(dlg.State().StatusText(Pane::Summary), "total:3");
}

} // namespace
} // namespace tarnwick
