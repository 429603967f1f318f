/*
 * Drives the main dialog with synthetic key presses, mouse clicks and direct changes to its
 * State(), then reads back widget geometry, model data and signal counts. A window test usually
 * changes State(), calls Refresh() so the widgets take the change over, and then looks at the
 * list, the buttons or the status panes. Catchers and answerers for message boxes are set up
 * before the action that raises the box. Results that arrive later, such as a box after a process
 * has ended, are waited for with a condition. The scaling, archiver-folder and colour helpers are
 * tested as plain functions with worked figures, without a window.
 */
#include "app/window/brindlemark_dlg.h"
#include "app/window/scaling.h"
#include "app/window/verdict_colours.h"
#include "qt_wait.h"
#include "res/resource_ids.h"
#include "test_files.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(MainWindow, ShowsCaptionColumnsPanesAndTemplateControls) {
    Settings settings;
    settings.website = "http://www.tarnwick.example/";
    CBrindlemarkDlg dlg(settings);
    EXPECT_EQ(dlg.windowTitle(), "Tarnwick #Ver#");
    // The caption carries the placeholder #Ver# until this call puts the version in, so the title
    // is read on both sides of it.
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle(), "Tarnwick v1.0");
    EXPECT_FALSE(dlg.windowIcon().isNull());

    const QAbstractItemModel* model = dlg.ListView()->model();
    // A fatal check, because the header and width checks below are written for columns 0 to 2.
    ASSERT_EQ(model->columnCount(), 3);
    const char* headers[] = {"#", "Url", "Status"};
    for (int column = 0; column < 3; ++column) {
        EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), headers[column]);
    }
    // "#" fits a seven-digit row number; Status starts at its template width.
    const QFontMetrics list = dlg.ListView()->fontMetrics();
    EXPECT_GE(dlg.ListView()->columnWidth(0), ScaleX(50));
    // Strictly wider than the digits themselves, since a cell also needs room for its margins.
    EXPECT_GT(dlg.ListView()->columnWidth(0), list.horizontalAdvance("9999999"));
    EXPECT_EQ(dlg.ListView()->columnWidth(2), ScaleX(120));
    EXPECT_EQ(dlg.ListView()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(dlg.ListView()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(dlg.ListView()->showGrid());

    // Panes keep at least their template widths and fit seven-digit counts.
    const std::pair<Pane, int> paneWidths[] = {
        {Pane::State, 225}, {Pane::Threads, 120}, {Pane::Summary, 200}};
    // Paired with paneWidths by position: a pane added there needs its sample text at the same
    // index here.
    const char* samples[] = {"9999999 urls loaded.", "16 threads",
                             "total:9999999  checked:9999999  red:9999999"};
    for (std::size_t i = 0; i < std::size(paneWidths); ++i) {
        const auto& [pane, width] = paneWidths[i];
        SCOPED_TRACE(samples[i]);
        EXPECT_GE(dlg.StatusPane(pane)->width(), ScaleX(width));
        EXPECT_GT(dlg.StatusPane(pane)->width(),
                  dlg.StatusPane(pane)->fontMetrics().horizontalAdvance(samples[i]));
    }
    // Detail is held to a minimum width, while the other three panes are measured at their actual
    // width against a sample text.
    EXPECT_GE(dlg.StatusPane(Pane::Detail)->minimumWidth(), ScaleX(80));
    dlg.show();
    // Wait until the window is on screen: the heights and positions below are settled once the
    // layout has run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.StatusBar()->height(), ScaleY(20));
    // QRect::bottom() is y + height - 1, so this says that the bar ends on the dialog's last pixel
    // row.
    EXPECT_EQ(dlg.StatusBar()->geometry().bottom(), dlg.height() - 1);

    // The setting is in lower case; the label turns it into capitals. These are wider, so the next
    // check makes sure the converted text still fits.
    EXPECT_EQ(dlg.WebsiteLabel()->text(), "HTTP://WWW.TARNWICK.EXAMPLE/");
    EXPECT_LE(dlg.WebsiteLabel()->fontMetrics().horizontalAdvance(dlg.WebsiteLabel()->text()),
              dlg.WebsiteLabel()->width());
    EXPECT_EQ(dlg.WebsiteLabel()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_TRUE(dlg.findChildren<QGroupBox*>().isEmpty());
    // It opens at the template's size, which is also its smallest, and can grow.
    const DialogUnits du(dlg.font());
    // Two scales meet here. The 519 by 289 area is in dialog units, which follow the dialog's
    // font, while the bar's 20 follows the screen resolution through ScaleY. A change to either
    // scale must leave the other term alone.
    EXPECT_EQ(dlg.size(), QSize(du.X(519), du.Y(289) + ScaleY(20)));
    EXPECT_EQ(dlg.minimumSize(), dlg.size());
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_GT(dlg.maximumWidth(), dlg.width());
}

TEST(Scaling, LayoutFiguresFollowTheScreenResolution) {
    // The expected figures are rounded down, not to the nearest: 50 at 120 dpi is 50 * 120 / 96 =
    // 62.5 and gives 62, and 225 at 144 dpi is 337.5 and gives 337. Scaling with ordinary rounding
    // would fail these rows.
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
    // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
    // height, again rounded down: 429 * 6 / 4 = 643.5 gives 643, and 289 * 13 / 8 = 469.625 gives
    // 469.
    const DialogUnits du(6, 13);
    EXPECT_EQ(du.X(429), 643);
    EXPECT_EQ(du.Y(289), 469);
}

TEST(Scaling, ArchiverTemporaryFolderIsRecognised) {
    // The rows fix the rule from both sides. Letter case and the kind of slash make no difference,
    // but a temp folder alone is not enough, and "temprar$" run together in one folder name does
    // not count either.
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

TEST(MainWindow, EscapeNeverClosesAndTheCloseBoxAndCtrlQAskFirstWhileALoadOrRunIsActive) {
    enum class Busy { None, Loading, Running };
    enum class Key { Escape, CloseBox, CtrlQ };
    // The prepared answer is chosen to expose a question that should not appear. "run, escape"
    // would answer Yes and so close the window, and the idle close cases would answer No and so
    // keep it open; either way the row fails on more than the count.
    struct Case {
        const char* name;
        Busy busy;
        Key key;
        QMessageBox::StandardButton answer;
        bool asked;
        bool closes;
    } const cases[] = {
        {"idle escape", Busy::None, Key::Escape, QMessageBox::No, false, false},
        {"run, escape", Busy::Running, Key::Escape, QMessageBox::Yes, false, false},
        {"idle close box", Busy::None, Key::CloseBox, QMessageBox::No, false, true},
        {"idle ctrl+q", Busy::None, Key::CtrlQ, QMessageBox::No, false, true},
        {"run, ctrl+q, no", Busy::Running, Key::CtrlQ, QMessageBox::No, true, false},
        {"run, ctrl+q, yes", Busy::Running, Key::CtrlQ, QMessageBox::Yes, true, true},
        {"load, close box, no", Busy::Loading, Key::CloseBox, QMessageBox::No, true, false},
        {"load, close box, yes", Busy::Loading, Key::CloseBox, QMessageBox::Yes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dialog for each row, because some rows close theirs.
        CBrindlemarkDlg dlg;
        dlg.State().AddRow(0, "a.example");
        dlg.show();
        dlg.activateWindow(); // window shortcuts need an active window
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        dlg.ListView()->setFocus();
        if (c.busy == Busy::Running) {
            // Fatal on failure: if the run did not begin, the row would be testing an idle window
            // under the wrong name.
            ASSERT_TRUE(dlg.State().BeginRun());
        } else if (c.busy == Busy::Loading) {
            ASSERT_TRUE(dlg.State().BeginLoad());
        }
        QSignalSpy finished(&dlg, &QDialog::finished);
        // Must exist before the event is sent. The question is asked and answered while close() or
        // keyClick() is still running, which is why the counts below are read at once, without
        // waiting.
        test::QuestionAnswerer answerer(c.answer);
        if (c.key == Key::CloseBox) {
            dlg.close();
        } else if (c.key == Key::CtrlQ) {
            QTest::keyClick(dlg.ListView(), Qt::Key_Q, Qt::ControlModifier);
        } else {
            QTest::keyClick(dlg.ListView(), Qt::Key_Escape);
        }
        EXPECT_EQ(answerer.m_count, c.asked ? 1 : 0);
        if (c.asked) {
            // The same wording is expected for a load as for a run. No is the default button, so a
            // stray Enter on the box does not quit.
            EXPECT_EQ(answerer.m_text, "A check is running. Quit anyway?");
            EXPECT_TRUE(answerer.m_defaultIsNo);
        }
        EXPECT_EQ(finished.count(), c.closes ? 1 : 0);
        EXPECT_EQ(dlg.isVisible(), !c.closes);
        // Both are called whichever was begun, also in the idle rows, so that the dialog is idle
        // again before it is destroyed.
        dlg.State().EndRun();
        dlg.State().EndLoad();
    }
}

TEST(MainWindow, EnterOnTheListLeavesTheWindowOpen) {
    CBrindlemarkDlg dlg;
    dlg.State().AddRow(0, "a.example");
    dlg.show();
    dlg.Refresh();
    dlg.ListView()->setFocus();
    // Makes a real row current, so Enter arrives at a list that has an item to act on.
    dlg.ListView()->setCurrentIndex(dlg.ListView()->model()->index(0, 1));
    QSignalSpy finished(&dlg, &QDialog::finished);
    // QDialog reacts to Return without modifiers and to Enter with the keypad modifier by pressing
    // its default button. Both are sent in just that form, so the test fails if either key gets
    // through to that handling.
    QTest::keyClick(dlg.ListView(), Qt::Key_Return);
    QTest::keyClick(dlg.ListView(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(dlg.isVisible());
}

TEST(MainWindow, EnterOnAFocusedButtonPressesIt) {
    CBrindlemarkDlg dlg;
    dlg.show();
    QSignalSpy load(&dlg, &CBrindlemarkDlg::loadClicked);
    QSignalSpy finished(&dlg, &QDialog::finished);
    dlg.GetButton(Button::Load)->setFocus();
    // The key goes to the dialog and not to the button, so the press depends on the dialog finding
    // the button that has the focus.
    QTest::keyClick(&dlg, Qt::Key_Return);
    EXPECT_EQ(load.count(), 1);
    EXPECT_EQ(finished.count(), 0);
}

TEST(MainWindow, CheckFailedAgainFollowsStartAndSaysSoWhenClicked) {
    CBrindlemarkDlg dlg;
    dlg.show();
    QPushButton* again = dlg.GetButton(Button::CheckFailedAgain);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "Check &Failed Again");
    EXPECT_FALSE(again->isEnabled()); // before preparation succeeded
    QSignalSpy clicked(&dlg, &CBrindlemarkDlg::checkFailedAgainClicked);

    // Start alone is switched here. The other button has no switch of its own in this test; it
    // takes over Start's state at the refresh.
    dlg.State().EnableButton(Button::Start, true);
    dlg.Refresh();
    EXPECT_TRUE(again->isEnabled());
    EXPECT_EQ(again->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F)); // its mnemonic
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // Through the window system, where shortcuts are matched.
    QTest::keyClick(dlg.windowHandle(), Qt::Key_F, Qt::AltModifier);
    // A mnemonic animates the press and clicks when the animation ends.
    EXPECT_TRUE(test::WaitUntil([&] { return clicked.count() == 1; }, std::chrono::seconds(5)));
    // A mouse click reports on release, without an animation, so the count is read straight away:
    // 1 from the mnemonic, 2 with this click.
    QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 2);

    dlg.State().EnableButton(Button::Start, false); // a run started
    dlg.Refresh();
    EXPECT_FALSE(again->isEnabled());
    // It sits in the row of run controls, right of Stop.
    const QRect stop = dlg.GetButton(Button::Stop)->geometry();
    EXPECT_EQ(again->geometry().top(), stop.top());
    EXPECT_GT(again->geometry().left(), stop.right());
    EXPECT_LE(again->geometry().right(), dlg.width());
}

TEST(MainWindow, FailedRowsHaveTheirReasonAsTooltipAndRowsAreColouredByStatus) {
    CBrindlemarkDlg dlg;
    for (int row = 0; row < 5; ++row) {
        dlg.State().AddRow(row, "h" + std::to_string(row) + ".example");
    }
    const auto reason = std::make_shared<const std::string>("HTTP 503");
    // Rows and statuses are parallel lists, and the last argument is one reason for the whole
    // call. Row 0 fails first without a reason and is then committed again with one, so the
    // tooltip checked below must come from the second commit. The generation is read at the call,
    // so it is the current list's.
    ASSERT_TRUE(dlg.State().CommitRowStatuses(dlg.State().GetListGeneration(), {0, 1, 2, 3},
                                              {"check failed", "MALWARE", "good", "Unknown Threat"},
                                              nullptr));
    ASSERT_TRUE(dlg.State().CommitRowStatuses(dlg.State().GetListGeneration(), {0},
                                              {"check failed"}, reason));
    dlg.State().SetRowStatus(4, "checking...");
    dlg.Refresh();
    const QAbstractItemModel* model = dlg.ListView()->model();
    EXPECT_EQ(model->index(0, 2).data(Qt::ToolTipRole).toString(), "HTTP 503");
    // An invalid value, not an empty string: the model has nothing to say for rows that carry no
    // reason.
    EXPECT_FALSE(model->index(1, 2).data(Qt::ToolTipRole).isValid());
    EXPECT_FALSE(model->index(2, 2).data(Qt::ToolTipRole).isValid());

    struct Case {
        int row;
        StatusLook look;
    } const cases[] = {{0, StatusLook::Failed},
                       {1, StatusLook::Threat},
                       {2, StatusLook::Plain},
                       {3, StatusLook::Threat},
                       {4, StatusLook::Checking}};
    // Taken from the dialog's own palette, so that the expected colours are right on a light and
    // on a dark desktop.
    const bool dark = IsDarkWindow(dlg.palette().color(QPalette::Window));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The colours belong to the whole row and not just to the Status column.
        for (int column = 0; column < 3; ++column) {
            const QVariant text = model->index(c.row, column).data(Qt::ForegroundRole);
            const QVariant back = model->index(c.row, column).data(Qt::BackgroundRole);
            if (c.look == StatusLook::Plain) {
                // Without a value for these roles the view paints the cell in its normal palette
                // colours.
                EXPECT_FALSE(text.isValid());
                EXPECT_FALSE(back.isValid());
            } else {
                EXPECT_EQ(text.value<QColor>(), ColoursFor(c.look, dark).text);
                EXPECT_EQ(back.value<QColor>(), ColoursFor(c.look, dark).background);
            }
        }
    }
}

TEST(RowColours, EveryPairReadsWellInLightAndDarkPalettes) {
    // Known points of the contrast formula, to trust it before it judges the colours: black on
    // white is (1 + 0.05) / (0 + 0.05) = 21, mid grey on white falls just short of the 4.5
    // demanded below, and equal colours give 1.
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(ContrastRatio(Qt::red, Qt::red), 1.0, 1e-9);

    for (const StatusLook look : {StatusLook::Threat, StatusLook::Failed, StatusLook::Checking}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(look)) + (dark ? " dark" : " light"));
            const RowColours colours = ColoursFor(look, dark);
            EXPECT_GE(ContrastRatio(colours.text, colours.background), 4.5);
            // The background belongs to the palette it is chosen for.
            EXPECT_EQ(IsDarkWindow(colours.background), dark);
        }
    }
    // Threats are red, failures amber: the hue tells them apart, not only the words.
    const int threatHue = ColoursFor(StatusLook::Threat, false).background.hslHue();
    // Hue runs round a circle from 0 to 359 with red at the join, so 350 and 10 both pass as red
    // while 40 does not.
    EXPECT_TRUE(threatHue < 15 || threatHue > 345) << threatHue;
    EXPECT_GT(ColoursFor(StatusLook::Failed, false).background.hslHue(), 30);
    EXPECT_LT(ColoursFor(StatusLook::Failed, false).background.hslHue(), 50);
    EXPECT_EQ(LookOfStatus("SOCIAL_ENGINEERING"), StatusLook::Threat);
    EXPECT_EQ(LookOfStatus(""), StatusLook::Plain);
}

TEST(MainWindow, DarkPaletteSwitchesTheRowColours) {
    CBrindlemarkDlg dlg;
    dlg.State().AddRow(0, "a.example");
    dlg.State().SetRowStatus(0, "MALWARE");
    dlg.Refresh();
    QPalette dark = dlg.palette();
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    // No Refresh() follows: the model must answer with the dark colours as soon as the palette has
    // changed.
    dlg.setPalette(dark);
    EXPECT_EQ(dlg.ListView()->model()->index(0, 1).data(Qt::BackgroundRole).value<QColor>(),
              ColoursFor(StatusLook::Threat, true).background);
}

TEST(MainWindow, ResultFolderIsPaneThreesTooltipAndOpensOrIsNamed) {
#ifdef _WIN32
    GTEST_SKIP() << "drives an opener program with a POSIX shell script; Windows opens "
                    "through the shell";
#endif
    CBrindlemarkDlg dlg;
    dlg.show();
    {
        // In a block of its own, so that this catcher is gone before the loop below sets up others
        // and counts from zero.
        test::MessageBoxCatcher catcher;
        QTest::mouseClick(dlg.GetButton(Button::OpenResults), Qt::LeftButton);
        EXPECT_EQ(catcher.Count(), 1);
        EXPECT_TRUE(catcher.Text().startsWith("No check has run yet"));
    }
    // The path contains a space on purpose: it must reach the opener as one argument. With the
    // pane's own text empty, the tooltip consists of the folder alone.
    dlg.State().SetResultFolder("/tmp/tarnwick results/Result_2026-12-16/");
    dlg.State().SetStatusText(Pane::Detail, "");
    dlg.Refresh();
    EXPECT_EQ(dlg.StatusPane(Pane::Detail)->toolTip(),
              "Results: /tmp/tarnwick results/Result_2026-12-16/");

    // The opener records its target and exits with the status under test; xdg-open
    // exits 3 when nothing can open the target, after it started.
    test::TempFolder folder;
    const QString record = QString::fromStdString(folder.Write("opened.txt", ""));
    // With sh -c, the first argument after the script becomes $0. That is how the first command
    // sees the folder which the opener appends, and printf adds it to the record file as one line.
    struct Case {
        const char* name;
        QStringList command;
        bool boxShown;
    } const cases[] = {
        {"opened", {"/bin/sh", "-c", "printf '%s\\n' \"$0\" >>\"" + record + "\""}, false},
        {"opener exits 3", {"/bin/sh", "-c", "exit 3"}, true},
        {"no opener at all", {"/nonexistent/xdg-open"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dlg.Opener().SetCommand(c.command);
        test::MessageBoxCatcher catcher;
        QTest::mouseClick(dlg.GetButton(Button::OpenResults), Qt::LeftButton);
        if (c.boxShown) {
            // The box follows the end of another process, so it has to be waited for. Its text
            // ends with the folder, which lets the user open it by hand.
            ASSERT_TRUE(test::WaitUntil([&] { return catcher.Count() == 1; }));
            EXPECT_TRUE(catcher.Text().endsWith("/tmp/tarnwick results/Result_2026-12-16/"));
        } else {
            // Once the opener has ended and been reaped, no box has followed.
            ASSERT_TRUE(
                test::WaitUntil([&] { return dlg.Opener().findChildren<QProcess*>().isEmpty(); }));
            // The record file started empty and is appended to, so an exact match also proves that
            // the opener ran once.
            EXPECT_EQ(test::ReadFileBytes(record.toStdString()),
                      "/tmp/tarnwick results/Result_2026-12-16/\n");
            EXPECT_EQ(catcher.Count(), 0);
        }
    }
}

TEST(MainWindow, MessagesFromWorkersAreShownByTheUiThread) {
    CBrindlemarkDlg dlg;
    dlg.show();
    test::MessageBoxCatcher catcher;
    dlg.State().StartThread([&dlg] { dlg.State().ShowMessageLater("from a worker"); });
    // The worker has ended before the box is waited for, so its message must outlive the thread
    // that left it.
    ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(10)));
    ASSERT_TRUE(test::WaitUntil([&] { return catcher.Count() == 1; }));
    EXPECT_EQ(catcher.Text(), "from a worker");
}

TEST(MainWindow, ClickOnTheStatePaneAsksForANewPreparation) {
    CBrindlemarkDlg dlg;
    dlg.show();
    QSignalSpy retry(&dlg, &CBrindlemarkDlg::preparationRetryClicked);
    dlg.State().SetStatusText(Pane::State, "failed: connection refused");
    dlg.Refresh();
    EXPECT_EQ(dlg.StatusPane(Pane::State)->toolTip(),
              "failed: connection refused\nClick to try again now");
    // The hint in the tooltip comes with the failure text: "ready" further down is shown without
    // the second line.
    QTest::mouseClick(dlg.StatusPane(Pane::State), Qt::LeftButton);
    EXPECT_EQ(retry.count(), 1);
    dlg.State().SetStatusText(Pane::State, "ready");
    dlg.Refresh();
    EXPECT_EQ(dlg.StatusPane(Pane::State)->toolTip(), "ready");
}

} // namespace
} // namespace tarnwick

#include "main_window_test.moc"
