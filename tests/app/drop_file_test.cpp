// A URL file dropped on the window, wired as the program wires it: it loads as
// a file picked with Load does, and is refused with a message while a list is
// still loading.
#include "app/brindlemark_app.h"
#include "app/window/brindlemark_dlg.h"
#include "qt_wait.h"
#include "test_files.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using test::WaitUntil;

// Drags `path` over the list and drops it there, as a file manager would; true
// when the window took the drag.
bool DropOnList(CBrindlemarkDlg& dlg, const std::string& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QWidget* target = dlg.ListView()->viewport();
    const QPointF at = QRectF(target->rect()).center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

Settings OfflineSettings() {
    Settings settings;
    settings.serviceHost = "127.0.0.1:1"; // preparation fails at once and is not retried
    settings.preparationRetryDelays.clear();
    return settings;
}

TEST(DropFile, LoadsLikeTheLoadButtonAndIsRefusedWhileAListLoads) {
    test::TempFolder folder;
    CBrindlemarkDlg dlg(OfflineSettings());
    InitMainWindow(dlg);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));

    const std::string first = folder.Write("first.txt", "a.example\nb.example\n\nc.example\n");
    ASSERT_TRUE(DropOnList(dlg, first));
    ASSERT_TRUE(WaitUntil([&] {
        return dlg.PaneWholeText(Pane::State) ==
               "3 urls loaded (1 line skipped: no \".\" or blank).";
    }));
    EXPECT_EQ(dlg.State().GetRowUrl(2), "c.example");

    // During a run a drop asks first; No keeps the list and the run.
    {
        ASSERT_TRUE(dlg.State().BeginRun());
        test::QuestionAnswerer answerer(QMessageBox::No);
        ASSERT_TRUE(DropOnList(dlg, folder.Write("during.txt", "z.example\n")));
        ASSERT_TRUE(WaitUntil([&] { return answerer.m_count == 1; }));
        EXPECT_EQ(answerer.m_text,
                  "A run is active over the current list. Stop it and load during.txt?");
        EXPECT_TRUE(dlg.State().KeepRunning());
        EXPECT_EQ(dlg.State().GetRowUrl(2), "c.example");
        dlg.State().EndRun();
    }

    // Something that is not a file is not taken.
    {
        QMimeData text;
        text.setText("a.example");
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dlg.ListView()->viewport(), &enter);
        EXPECT_FALSE(enter.isAccepted());
    }

    // A list that is still loading: a FIFO whose writer has not written yet.
    const std::string fifo = folder.Path("slow.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(DropOnList(dlg, fifo));
    int writer = -1;
    ASSERT_TRUE(WaitUntil([&] {
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0; // the loader has opened it for reading
    }));
    {
        test::MessageBoxCatcher catcher;
        const std::string second = folder.Write("second.txt", "z.example\n");
        ASSERT_TRUE(DropOnList(dlg, second));
        ASSERT_TRUE(WaitUntil([&] { return catcher.Count() == 1; }));
        EXPECT_TRUE(catcher.Text().startsWith("A list is still loading"));
        EXPECT_TRUE(catcher.Text().contains("second.txt"));
    }
    const std::string urls = "d.example\ne.example\n";
    ASSERT_EQ(write(writer, urls.data(), urls.size()), static_cast<ssize_t>(urls.size()));
    close(writer);
    ASSERT_TRUE(WaitUntil([&] { return dlg.StatusPane(Pane::State)->text() == "2 urls loaded."; }));
    EXPECT_EQ(dlg.State().GetRowUrl(0), "d.example"); // the refused file changed nothing
    ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(30)));
}

} // namespace
} // namespace tarnwick
