// Giant texts reach Qt cut short: a 20 MB URL once froze the window for half a
// minute while Qt laid it out to elide it.
#include "app/window/brindlemark_dlg.h"
#include "app/window/shown_text.h"
#include "app/window/url_list_model.h"
#include "qt_wait.h"

#include <QLabel>
#include <QTableView>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace tarnwick {
namespace {

const std::string kGiantUrl = "http://a.example/" + std::string(20 * 1024 * 1024, 'x');
const QString kEllipsis = QString::fromUtf8("\u2026");

// What a text cut for showing looks like: the start of the original, then "…".
void ExpectCutShort(const QString& shown, const std::string& original) {
    ASSERT_LE(shown.size(), static_cast<qsizetype>(kMaxShownBytes + 1));
    EXPECT_TRUE(shown.endsWith(kEllipsis));
    EXPECT_EQ(shown.chopped(1).toStdString(), original.substr(0, kMaxShownBytes));
}

TEST(UrlListModel, GiantUrlAndFailureReasonAreCutShortAndQuickToRead) {
    RowStore store;
    store.AddRow(0, kGiantUrl);
    store.AddRow(1, "b.example");
    const auto reason = std::make_shared<const std::string>("refused: " + kGiantUrl);
    ASSERT_TRUE(store.CommitStatuses(store.Generation(), {0}, {"check failed"}, reason));
    UrlListModel model(store);
    model.CatchUp();

    ExpectCutShort(model.index(0, 1).data().toString(), kGiantUrl);
    ExpectCutShort(model.index(0, 2).data(Qt::ToolTipRole).toString(), *reason);
    EXPECT_EQ(model.index(0, 2).data().toString(), "check failed");
    EXPECT_EQ(model.index(1, 1).data().toString(), "b.example");

    // A view asks for a cell's text on every paint; copying the whole URL each time
    // took tens of milliseconds a call.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 500; ++i) {
        static_cast<void>(model.index(0, 1).data());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(UrlListModel, ShownWindowCutsAGiantRowAndPaneText) {
    CBrindlemarkDlg dlg;
    dlg.State().AddRow(0, kGiantUrl);
    dlg.State().SetStatusText(Pane::Summary, kGiantUrl);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.Refresh();
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.ListView()->model()->rowCount() == 1; }));
    ExpectCutShort(dlg.ListView()->model()->index(0, 1).data().toString(), kGiantUrl);
    ExpectCutShort(dlg.PaneWholeText(Pane::Summary), kGiantUrl);
    // And cut again to the pane's width.
    const QString shown = dlg.StatusPane(Pane::Summary)->text();
    EXPECT_TRUE(shown.endsWith(kEllipsis));
    EXPECT_TRUE(dlg.PaneWholeText(Pane::Summary).startsWith(shown.chopped(1)));
}

} // namespace
} // namespace tarnwick
