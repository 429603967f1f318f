#include "app/window/brindlemark_dlg.h"
#include "app/window/scaling.h"
#include "res/resource_ids.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(MainWindow, ShowsCaptionColumnsPanesAndTemplateControls) {
    Settings settings;
    settings.website = "http://www.tarnwick.example/";
    CBrindlemarkDlg dlg(settings);
    EXPECT_EQ(dlg.windowTitle(), "Tarnwick #Ver#");
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle(), "Tarnwick v1.0");
    EXPECT_FALSE(dlg.windowIcon().isNull());

    const QAbstractItemModel* model = dlg.ListView()->model();
    ASSERT_EQ(model->columnCount(), 3);
    const char* headers[] = {"#", "Url", "Status"};
    const int widths[] = {50, 400, 120};
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), headers[column]);
        EXPECT_EQ(dlg.ListView()->columnWidth(column), ScaleX(widths[column]));
    }
    EXPECT_EQ(dlg.ListView()->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(dlg.ListView()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(dlg.ListView()->showGrid());

    const int paneWidths[] = {225, 120, 200};
    for (int pane = 0; pane < 3; ++pane) {
        EXPECT_EQ(dlg.StatusPane(pane)->width(), ScaleX(paneWidths[pane]));
    }
    EXPECT_GE(dlg.StatusPane(3)->minimumWidth(), ScaleX(80));
    EXPECT_EQ(dlg.m_wndStatusBar->height(), ScaleY(20));
    EXPECT_EQ(dlg.m_wndStatusBar->geometry().bottom(), dlg.height() - 1);

    EXPECT_EQ(dlg.WebsiteLabel()->text(), "HTTP://WWW.TARNWICK.EXAMPLE/");
    EXPECT_LE(dlg.WebsiteLabel()->fontMetrics().horizontalAdvance(dlg.WebsiteLabel()->text()),
              dlg.WebsiteLabel()->width());
    EXPECT_EQ(dlg.WebsiteLabel()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(dlg.findChildren<QGroupBox*>().size(), 5);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()); // fixed size
}

TEST(Scaling, LayoutFiguresFollowTheScreenResolution) {
    struct Case {
        int dpi;
        int columns[3];
        int panes[4];
        int bar;
    } const cases[] = {
        {96, {50, 400, 120}, {225, 120, 200, 80}, 20},
        {120, {62, 500, 150}, {281, 150, 250, 100}, 25},
        {144, {75, 600, 180}, {337, 180, 300, 120}, 30},
    };
    const int columns[] = {50, 400, 120};
    const int panes[] = {225, 120, 200, 80};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(ScaleByDpi(columns[i], c.dpi), c.columns[i]);
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(ScaleByDpi(panes[i], c.dpi), c.panes[i]);
        }
        EXPECT_EQ(ScaleByDpi(20, c.dpi), c.bar);
    }
    const DialogUnits du(6, 13);
    EXPECT_EQ(du.X(429), 643);
    EXPECT_EQ(du.Y(289), 469);
}

TEST(Scaling, ArchiverTemporaryFolderIsRecognised) {
    struct Case {
        const char* folder;
        bool archiver;
    } const cases[] = {
        {"C:\\Users\\X\\AppData\\Local\\TEMP\\Rar$EXa1.234\\", true},
        {"C:\\Temp\\Tools\\", false},
        {"/home/x/Temp/RAR$EX1/", true},
        {"/opt/tarnwick/bin/", false},
        {"C:\\temprar$\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(IsArchiverTempFolder(c.folder), c.archiver);
    }
}

TEST(MainWindow, EscapeEnterOnTheListAndTheCloseBoxEndTheWindow) {
    struct Case {
        const char* name;
        std::function<void(CBrindlemarkDlg&)> act;
        int result;
    } const cases[] = {
        {"escape", [](CBrindlemarkDlg& d) { QTest::keyClick(d.ListView(), Qt::Key_Escape); },
         QDialog::Rejected},
        {"enter on the list",
         [](CBrindlemarkDlg& d) { QTest::keyClick(d.ListView(), Qt::Key_Return); },
         QDialog::Accepted},
        {"close box", [](CBrindlemarkDlg& d) { d.close(); }, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBrindlemarkDlg dlg;
        dlg.AddRow(0, "a.example");
        dlg.show();
        dlg.ListView()->setFocus();
        QSignalSpy finished(&dlg, &QDialog::finished);
        c.act(dlg);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
        EXPECT_FALSE(dlg.isVisible());
    }
}

TEST(MainWindow, EnterOnAFocusedButtonPressesIt) {
    CBrindlemarkDlg dlg;
    dlg.show();
    QSignalSpy load(&dlg, &CBrindlemarkDlg::loadClicked);
    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.Button(res::kButtonLoad)->setFocus();
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_EQ(load.count(), 1);
    EXPECT_EQ(finished.count(), 0);
}

} // namespace
} // namespace tarnwick
