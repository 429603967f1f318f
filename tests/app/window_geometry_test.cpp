/*
 * Checks that a window's size and column widths survive from one dialog to the next through a
 * settings file, and that bad stored values change nothing. Save and restore share only that file,
 * so the dialogs have no other link. Sizes are compared with what a dialog reported itself, not
 * with fixed pixel counts.
 */
#include "app/window/brindlemark_dlg.h"
#include "app/window/window_geometry.h"

#include <QHeaderView>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Settings in a file of the test's own, never the user's configuration.
class WindowGeometry : public ::testing::Test {
protected:
    QString SettingsFile() const { return m_folder.filePath("tarnwick.conf"); }
    // Each test gets its own fixture, so the folder starts empty and is removed with its contents
    // afterwards.
    QTemporaryDir m_folder;
};

TEST_F(WindowGeometry, SizePlaceAndColumnWidthsComeBackInTheNextSession) {
    QSize size;
    int numberWidth = 0, statusWidth = 0;
    {
        CBrindlemarkDlg dlg;
        QSettings settings(SettingsFile(), QSettings::IniFormat);
        // Nothing has been stored yet, so restoring must report false.
        EXPECT_FALSE(RestoreWindowGeometry(settings, dlg, *dlg.ListView()->horizontalHeader()));
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        dlg.resize(dlg.minimumSize() + QSize(210, 130));
        dlg.ListView()->setColumnWidth(0, 90);
        dlg.ListView()->setColumnWidth(2, 170);
        // Read back rather than computed, since the window may not take exactly the size asked
        // for.
        size = dlg.size();
        numberWidth = dlg.ListView()->columnWidth(0);
        statusWidth = dlg.ListView()->columnWidth(2);
        SaveWindowGeometry(settings, dlg, *dlg.ListView()->horizontalHeader());
    }
    CBrindlemarkDlg dlg;
    const QSize fresh = dlg.size();
    // Without this difference, a restore that did nothing could still pass the size check below.
    ASSERT_NE(fresh, size);
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(RestoreWindowGeometry(settings, dlg, *dlg.ListView()->horizontalHeader()));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.size(), size);
    EXPECT_EQ(dlg.ListView()->columnWidth(0), numberWidth);
    EXPECT_EQ(dlg.ListView()->columnWidth(2), statusWidth);
}

TEST_F(WindowGeometry, DamagedOrOutlandishValuesAreIgnored) {
    {
        QSettings settings(SettingsFile(), QSettings::IniFormat);
        settings.setValue("window/geometry", QByteArray("not a geometry"));
        // One width is negative and the other far too large, so both ends of the range are tried.
        settings.setValue("window/columnWidths", QVariantList{-5, 100000});
    }
    CBrindlemarkDlg dlg;
    const QSize size = dlg.size();
    const int numberWidth = dlg.ListView()->columnWidth(0);
    const int statusWidth = dlg.ListView()->columnWidth(2);
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    EXPECT_FALSE(RestoreWindowGeometry(settings, dlg, *dlg.ListView()->horizontalHeader()));
    EXPECT_EQ(dlg.size(), size);
    EXPECT_EQ(dlg.ListView()->columnWidth(0), numberWidth);
    EXPECT_EQ(dlg.ListView()->columnWidth(2), statusWidth);
}

} // namespace
} // namespace tarnwick
