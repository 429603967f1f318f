/*
 * Loads URL files into the main window, first through its Load button and the file dialog, then by
 * calling the loader directly. Reading happens on a thread of its own, so the tests wait for the
 * threads and then, where they look at the view or a message box, for the event loop to catch up.
 * The dialog blocks the click that opens it, so timers started beforehand operate it.
 */
#include "app/window/brindlemark_dlg.h"
#include "app/window/url_file_dialog.h"
#include "qt_wait.h"
#include "urllist/url_file_loader.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using test::WaitUntil;

class LoadDialog : public ::testing::Test {
protected:
    LoadDialog() { m_dlg.show(); }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = m_folder.path().toStdString() + "/" + name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    QTemporaryDir m_folder;
    CBrindlemarkDlg m_dlg;
};

// Through the window's own button and file dialog.
TEST_F(LoadDialog, LoadButtonAsksForATextFileAndLoadsIt) {
    // Of the four lines, the empty one and "word", which has no dot, are skipped; b.example loses
    // its surrounding spaces. That gives 2 loaded and 2 skipped.
    const std::string path = Write("four.txt", "a.example\n\n  b.example  \nword\n");
    QObject::connect(&m_dlg, &CBrindlemarkDlg::loadClicked, &m_dlg,
                     [this] { OnLoadUrlsFromFile(m_dlg); });
    QString filter;
    QString defaultSuffix;
    QTimer picker;
    // Ticks until the dialog is there; earlier ticks find no modal file dialog and do nothing.
    picker.setInterval(5);
    QObject::connect(&picker, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            filter = dialog->nameFilters().join(";");
            defaultSuffix = dialog->defaultSuffix();
            dialog->selectFile(QString::fromStdString(path));
            // `accept` is protected in `QFileDialog` but public in `QDialog`. Being virtual, the
            // call still runs the file dialog's version.
            static_cast<QDialog*>(dialog)->accept(); // as the Open button does
        }
    });
    picker.start();
    QTest::mouseClick(m_dlg.GetButton(Button::Load), Qt::LeftButton);
    // Must stop before the second click, or it would pick the file again instead of letting the
    // dialog be cancelled.
    picker.stop();
    EXPECT_EQ(filter, "Text files (*.txt *.csv *.lst);All files (*)");
    EXPECT_TRUE(defaultSuffix.isEmpty()); // a typed name is never given ".txt"
    ASSERT_TRUE(m_dlg.State().WaitForThreads(std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg.ListView()->model()->rowCount() == 2; }));
    const QAbstractItemModel* model = m_dlg.ListView()->model();
    EXPECT_EQ(model->index(0, 0).data().toString(), "1");
    EXPECT_EQ(model->index(1, 0).data().toString(), "2");
    EXPECT_EQ(model->index(1, 1).data().toString(), "b.example");
    EXPECT_EQ(m_dlg.State().StatusText(Pane::State),
              "2 urls loaded (2 lines skipped: no \".\" or blank).");

    // Cancelling the dialog changes nothing.
    QTimer canceller;
    canceller.setInterval(5);
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    canceller.start();
    QTest::mouseClick(m_dlg.GetButton(Button::Load), Qt::LeftButton);
    canceller.stop();
    ASSERT_TRUE(m_dlg.State().WaitForThreads(std::chrono::seconds(20)));
    EXPECT_EQ(m_dlg.State().GetRowCount(), 2);
}

// A file the loader refuses is named, with the reason, in a warning box that the
// window shows for the loader thread; the list stays as it was.
TEST_F(LoadDialog, RefusedFileIsExplainedInABox) {
    // Gives the list one row, so that a refused load which cleared it would be noticed.
    ASSERT_TRUE(StartLoadingUrlFile(m_dlg.State(), Write("one.txt", "a.example\n")));
    ASSERT_TRUE(m_dlg.State().WaitForThreads(std::chrono::seconds(20)));
    const std::string folder = m_folder.path().toStdString();
    test::MessageBoxCatcher catcher;
    // A folder still starts a load: the refusal comes later, from the loader thread, and so true
    // is expected here.
    ASSERT_TRUE(StartLoadingUrlFile(m_dlg.State(), folder));
    ASSERT_TRUE(WaitUntil([&] { return catcher.Count() == 1; }));
    EXPECT_TRUE(catcher.Text().contains(QString::fromStdString(folder)));
    EXPECT_TRUE(catcher.Text().contains("Is a directory")) << catcher.Text().toStdString();
    EXPECT_EQ(catcher.Icon(), QMessageBox::Warning);
    ASSERT_TRUE(m_dlg.State().WaitForThreads(std::chrono::seconds(20)));
    EXPECT_EQ(m_dlg.State().GetRowCount(), 1);
}

} // namespace
} // namespace tarnwick
