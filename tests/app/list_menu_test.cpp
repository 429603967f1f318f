/*
 * Drives the list's row menu as a user would: a context-menu event goes to the table's viewport,
 * the dialog signals the row, and the handler connected in the fixture shows a menu and runs the
 * chosen command. Results are read from the clipboard, from message boxes, or from a record file
 * that a small shell script fills in place of a real browser. Because that script runs as a
 * separate process, the record is read after the opener's processes have ended. One test checks
 * the URL rule by itself, and another runs a command without the menu.
 */
#include "app/window/brindlemark_dlg.h"
#include "app/window/list_menu.h"
#include "qt_wait.h"
#include "test_files.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with two rows and an empty
// record.
class ListMenu : public ::testing::Test {
protected:
    ListMenu() {
        // The dialog reports just the row number; this connection is what turns a right-click into
        // a menu here.
        QObject::connect(&m_dlg, &CBrindlemarkDlg::listRightClicked, &m_dlg,
                         [this](int row) { OnListRightClick(m_dlg, row); });
        // Row 0 has a scheme and row 1 has none, which gives the visit tests one row that opens
        // and one that is refused.
        m_dlg.State().AddRow(0, "http://a.example/path?q=1");
        m_dlg.State().AddRow(1, "bare-host.example");
        m_dlg.show();
        m_dlg.Refresh();
        // The opener writes down what it was asked to open, one target a line.
        m_dlg.Opener().SetCommand(
            {"/bin/sh", "-c", QStringLiteral("printf '%s\\n' \"$0\" >>'%1'").arg(m_record)});
    }

    // The targets opened so far, once every opener started has ended.
    std::string Opened() {
        // The script writes the record from its own process, so reading earlier could miss a line.
        // With no process started, the wait is over at once.
        EXPECT_TRUE(
            test::WaitUntil([&] { return m_dlg.Opener().findChildren<QProcess*>().isEmpty(); }));
        return test::ReadFileBytes(m_record.toStdString());
    }

    // Right-clicks at `pos` in the list's viewport and, if a menu opens, picks
    // the item with `choice` (or dismisses it for ""); returns the item texts.
    QStringList RightClick(QPoint pos, const QString& choice) {
        QStringList items;
        // The menu has to be answered while sendEvent below is still running, so a timer does it
        // from inside the menu's own event loop.
        QTimer chooser;
        chooser.setInterval(5);
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // The menu may not be up at the first tick; the timer keeps running and looks again 5
            // ms later.
            if (menu == nullptr) {
                return;
            }
            // Stopped before anything is picked, so that a later tick can't list the items a
            // second time.
            chooser.stop();
            QAction* pick = nullptr;
            for (QAction* action : menu->actions()) {
                items << action->text();
                // The whole text must match, including any part after a tab. A choice that matches
                // no item dismisses the menu, so a wrong label shows up as a command that never
                // ran.
                if (action->text() == choice) {
                    pick = action;
                }
            }
            if (pick != nullptr) {
                menu->setActiveAction(pick);
                QTest::keyClick(menu, Qt::Key_Return); // chosen as a user would
            } else {
                menu->close();
            }
        });
        chooser.start();
        QWidget* viewport = m_dlg.ListView()->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
        QApplication::sendEvent(viewport, &event);
        // Still running if no menu opened; the returned list is then empty.
        chooser.stop();
        return items;
    }
    QPoint RowCentre(int row) const {
        // Takes a row of the view, which equals the list row here because these tests neither sort
        // nor filter.
        return m_dlg.ListView()->visualRect(m_dlg.ListView()->model()->index(row, 1)).center();
    }

    test::TempFolder m_folder;
    // Must stay declared after m_folder, whose Write supplies the path. The script gets its target
    // as $0, the first argument after the script text of sh -c, and appends it here.
    QString m_record = QString::fromStdString(m_folder.Write("opened.txt", ""));
    CBrindlemarkDlg m_dlg;
};

TEST_F(ListMenu, CopyUrlPutsTheExactTextOnTheClipboard) {
    // A known old value, so that a copy that did nothing can't pass.
    QGuiApplication::clipboard()->setText("before");
    EXPECT_EQ(RightClick(RowCentre(0), "Copy Url"),
              (QStringList{"Copy Url", "Visit Url On Browser", "Check Failed Again",
                           "Open Results Folder", "Export Results..."}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://a.example/path?q=1");
}

TEST_F(ListMenu, CopyUrlCopiesEverySelectedRowAsCtrlCDoes) {
    m_dlg.State().AddRow(2, "c.example");
    m_dlg.Refresh();
    m_dlg.ListView()->selectAll();
    // The click lands on one row of the selection and must leave the other rows selected; the URLs
    // are joined by newlines with none at the end.
    RightClick(RowCentre(2), "Copy Url");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "http://a.example/path?q=1\nbare-host.example\nc.example");
}

TEST_F(ListMenu, VisitOpensUrlsWithASchemeAndWarnsOtherwise) {
#ifdef _WIN32
    GTEST_SKIP() << "drives an opener program with a POSIX shell script; Windows opens "
                    "through the shell";
#endif
    RightClick(RowCentre(0), "Visit Url On Browser");
    EXPECT_EQ(Opened(), "http://a.example/path?q=1\n");

    // Has to exist before the click, since the box appears while the command runs.
    test::MessageBoxCatcher catcher;
    RightClick(RowCentre(1), "Visit Url On Browser");
    EXPECT_EQ(catcher.Text(), "This row has no web address (http:// or https://) to open.");
    EXPECT_EQ(Opened(), "http://a.example/path?q=1\n");
}

TEST_F(ListMenu, VisitOnAReportedRowAsksFirstWithNoAsTheDefault) {
#ifdef _WIN32
    GTEST_SKIP() << "drives an opener program with a POSIX shell script; Windows opens "
                    "through the shell";
#endif
    struct Case {
        const char* status;
        QMessageBox::StandardButton answer;
        std::string opened;
    } const cases[] = {
        {"MALWARE", QMessageBox::No, ""},
        {"MALWARE, SOCIAL_ENGINEERING", QMessageBox::Yes, "http://a.example/path?q=1\n"},
        {"Unknown Threat", QMessageBox::No, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The script appends, so the record is emptied to let each case see its own targets alone.
        QFile::resize(m_record, 0);
        m_dlg.State().SetRowStatus(0, c.status);
        m_dlg.Refresh();
        test::QuestionAnswerer answerer(c.answer);
        // A reported status changes the item's text: the part after the tab is what Qt draws in
        // the menu's shortcut column.
        const QStringList items =
            RightClick(RowCentre(0), "Visit Url On Browser\treported, asks first");
        ASSERT_EQ(items.size(), 5);
        EXPECT_EQ(answerer.m_count, 1);
        EXPECT_EQ(answerer.m_text,
                  QStringLiteral("This address was reported as %1. Open it anyway?").arg(c.status));
        EXPECT_TRUE(answerer.m_defaultIsNo);
        EXPECT_EQ(Opened(), c.opened);
    }
    // A good row opens without a question.
    QFile::resize(m_record, 0);
    m_dlg.State().SetRowStatus(0, "good");
    m_dlg.Refresh();
    // Answers No, so a question asked by mistake would also keep the URL out of the record.
    test::QuestionAnswerer none(QMessageBox::No);
    RightClick(RowCentre(0), "Visit Url On Browser");
    EXPECT_EQ(Opened(), "http://a.example/path?q=1\n");
    EXPECT_EQ(none.m_count, 0);
}

TEST_F(ListMenu, OpenerThatFailsGivesABoxWithTheUrl) {
#ifdef _WIN32
    GTEST_SKIP() << "drives an opener program with a POSIX shell script; Windows opens "
                    "through the shell";
#endif
    // Two ways to fail: a program that starts but exits with 3, and one that can't be started at
    // all. Either may be noticed after the click returns, hence the wait for the box.
    for (const QStringList& command :
         {QStringList{"/bin/sh", "-c", "exit 3"}, QStringList{"/nonexistent/xdg-open"}}) {
        SCOPED_TRACE(command.join(' ').toStdString());
        m_dlg.Opener().SetCommand(command);
        test::MessageBoxCatcher catcher;
        RightClick(RowCentre(0), "Visit Url On Browser");
        ASSERT_TRUE(test::WaitUntil([&] { return catcher.Count() == 1; }));
        EXPECT_EQ(catcher.Text(),
                  "No web browser could be started to open:\nhttp://a.example/path?q=1");
    }
}

TEST_F(ListMenu, CheckFailedAgainAndOpenResultsFolderAreInTheMenu) {
#ifdef _WIN32
    GTEST_SKIP() << "drives an opener program with a POSIX shell script; Windows opens "
                    "through the shell";
#endif
    QSignalSpy again(&m_dlg, &CBrindlemarkDlg::checkFailedAgainClicked);
    RightClick(RowCentre(1), "Check Failed Again");
    EXPECT_EQ(again.count(), 1);

    m_dlg.State().SetResultFolder("/tmp/results-here/");
    RightClick(RowCentre(0), "Open Results Folder");
    // The folder goes through the same opener as URLs do. One line in the record also shows that
    // Check Failed Again opened nothing.
    EXPECT_EQ(Opened(), "/tmp/results-here/\n");
    m_dlg.Opener().SetCommand({"/bin/sh", "-c", "exit 3"}); // nothing can open a folder
    test::MessageBoxCatcher catcher;
    RightClick(RowCentre(0), "Open Results Folder");
    ASSERT_TRUE(test::WaitUntil([&] { return catcher.Count() == 1; }));
    EXPECT_TRUE(catcher.Text().endsWith("/tmp/results-here/"));
}

TEST(WebAddress, OnlyHttpAndHttpsRowsOpen) {
    struct Case {
        const char* url;
        bool opens;
    } const cases[] = {{"http://a.example/", true}, {"HTTPS://a.example", true},
                       {"ftp://a.example/", false}, {"a.example", false},
                       {"http:/a.example", false},  {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(HasWebAddress(c.url), c.opens);
    }
}

TEST_F(ListMenu, EmptyAreaShowsNoMenuAndDismissingChangesNothing) {
    QGuiApplication::clipboard()->setText("before");
    const QPoint below(20, m_dlg.ListView()->viewport()->height() - 3);
    // Makes sure the point, 3 pixels above the viewport's bottom edge, lies below the last row; on
    // a row, the next check would mean nothing.
    ASSERT_FALSE(m_dlg.ListView()->indexAt(below).isValid());
    EXPECT_TRUE(RightClick(below, "Copy Url").isEmpty());

    // The non-empty result proves that a menu did open before it was dismissed.
    EXPECT_FALSE(RightClick(RowCentre(0), "").isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_EQ(Opened(), "");
}

TEST_F(ListMenu, RowGoneBeforeTheCommandCopiesEmptyText) {
    m_dlg.State().ClearRows();
    QGuiApplication::clipboard()->setText("before");
    // Called directly with the old row number and without a Refresh after the rows were cleared,
    // as if they had gone while the menu was open. The missing row gives empty text, which
    // replaces "before".
    RunListCommand(m_dlg, 0, ListCommand::CopyUrl);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

} // namespace
} // namespace tarnwick

#include "list_menu_test.moc"
