#include "app/window/brindlemark_dlg.h"
#include "app/window/list_menu.h"
#include "qt_wait.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Receives the URLs that the desktop would have opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.append(url); }
};

class ListMenu : public ::testing::Test {
protected:
    ListMenu() {
        QObject::connect(&m_dlg, &CBrindlemarkDlg::listRightClicked, &m_dlg,
                         [this](int row) { OnListRightClick(m_dlg, row); });
        m_dlg.State().AddRow(0, "http://a.example/path?q=1");
        m_dlg.State().AddRow(1, "bare-host.example");
        m_dlg.show();
        m_dlg.Refresh();
        QDesktopServices::setUrlHandler("http", &m_opened, "Open");
    }
    ~ListMenu() override { QDesktopServices::unsetUrlHandler("http"); }

    // Right-clicks at `pos` in the list's viewport and, if a menu opens, picks
    // the item with `choice` (or dismisses it for ""); returns the item texts.
    QStringList RightClick(QPoint pos, const QString& choice) {
        QStringList items;
        QTimer chooser;
        chooser.setInterval(5);
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) {
                return;
            }
            chooser.stop();
            QAction* pick = nullptr;
            for (QAction* action : menu->actions()) {
                items << action->text();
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
        chooser.stop();
        return items;
    }
    QPoint RowCentre(int row) const {
        return m_dlg.ListView()->visualRect(m_dlg.ListView()->model()->index(row, 1)).center();
    }

    CBrindlemarkDlg m_dlg;
    UrlCatcher m_opened;
};

TEST_F(ListMenu, CopyUrlPutsTheExactTextOnTheClipboard) {
    QGuiApplication::clipboard()->setText("before");
    EXPECT_EQ(RightClick(RowCentre(0), "Copy Url"),
              (QStringList{"Copy Url", "Visit Url On Browser", "Check Failed Again",
                           "Open Results Folder", "Export Results..."}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://a.example/path?q=1");
}

TEST_F(ListMenu, VisitOpensUrlsWithASchemeAndWarnsOtherwise) {
    RightClick(RowCentre(0), "Visit Url On Browser");
    ASSERT_EQ(m_opened.urls.size(), 1);
    EXPECT_EQ(m_opened.urls[0].toString(), "http://a.example/path?q=1");

    test::MessageBoxCatcher catcher;
    RightClick(RowCentre(1), "Visit Url On Browser");
    EXPECT_EQ(catcher.Text(), "This row has no web address (http:// or https://) to open.");
    EXPECT_EQ(m_opened.urls.size(), 1);
}

TEST_F(ListMenu, NoBrowserGivesABoxWithTheUrl) {
    QDesktopServices::unsetUrlHandler("http"); // nothing opens web pages offscreen
    test::MessageBoxCatcher catcher;
    RightClick(RowCentre(0), "Visit Url On Browser");
    EXPECT_EQ(catcher.Count(), 1);
    EXPECT_EQ(catcher.Text(),
              "No web browser could be started to open:\nhttp://a.example/path?q=1");
}

TEST_F(ListMenu, CheckFailedAgainAndOpenResultsFolderAreInTheMenu) {
    QSignalSpy again(&m_dlg, &CBrindlemarkDlg::checkFailedAgainClicked);
    RightClick(RowCentre(1), "Check Failed Again");
    EXPECT_EQ(again.count(), 1);

    m_dlg.State().SetResultFolder("/tmp/results-here/");
    test::MessageBoxCatcher catcher;
    RightClick(RowCentre(0), "Open Results Folder");
    EXPECT_EQ(catcher.Count(), 1);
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
    ASSERT_FALSE(m_dlg.ListView()->indexAt(below).isValid());
    EXPECT_TRUE(RightClick(below, "Copy Url").isEmpty());

    EXPECT_FALSE(RightClick(RowCentre(0), "").isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(m_opened.urls.isEmpty());
}

TEST_F(ListMenu, RowGoneBeforeTheCommandCopiesEmptyText) {
    m_dlg.State().ClearRows();
    QGuiApplication::clipboard()->setText("before");
    RunListCommand(m_dlg, 0, ListCommand::CopyUrl);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "");
}

} // namespace
} // namespace tarnwick

#include "list_menu_test.moc"
