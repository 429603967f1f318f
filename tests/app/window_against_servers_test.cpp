// The real window against companion programs that something else started: the
// servers' addresses and CA file come from the environment, as for
// tarnwick_test_program, so that one script can run this test on Linux and, as an
// .exe under Wine, on Windows against the same Linux-side servers and compare what
// both wrote. It loads a list through the Load button and its file dialog, presses
// Start, waits for "Finished" and exports every row as CSV through the export
// dialog, leaving the result files and the export for the script to compare.
//
//   TARNWICK_TEST_SERVICE_HOST, TARNWICK_TEST_LOOKUP_HOST  host:port of each server
//   TARNWICK_TEST_CA_FILE     the CA that signed their certificate
//   TARNWICK_TEST_URL_LIST    the list to load
//   TARNWICK_TEST_RESULT_BASE the folder the dated result folder goes under
//   TARNWICK_TEST_EXPORT      where the CSV export goes
//
// Without the servers' variables the test is skipped and says why; with them, a
// missing one of the others is a failure, not a skip.
#include "app/brindlemark_app.h"
#include "app/window/brindlemark_dlg.h"
#include "app/window/export_dialog.h"
#include "platform/native_text.h"
#include "qt_wait.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace tarnwick {
namespace {

using test::WaitUntil;

// Wine starts threads and TLS sessions slowly; these bound every wait generously.
constexpr std::chrono::seconds kPreparationWait(90);
constexpr std::chrono::seconds kRunWait(180);

// Read through Qt, which takes the wide environment on Windows, so that a path
// with non-ASCII characters reaches the program as UTF-8 whatever the code page.
QString Environment(const char* name) {
    return qEnvironmentVariable(name);
}

// Answers the next modal dialog of type `Dialog` with `answer`, once.
template <typename Dialog> class DialogAnswerer {
public:
    explicit DialogAnswerer(std::function<void(Dialog&)> answer) {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer = std::move(answer)] {
            if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
                m_timer.stop();
                m_seen = true;
                answer(*dialog);
            }
        });
        m_timer.start();
    }
    bool Seen() const { return m_seen; }

private:
    QTimer m_timer;
    bool m_seen = false;
};

TEST(WindowAgainstServers, LoadsRunsAndExportsAList) {
    const QString service = Environment("TARNWICK_TEST_SERVICE_HOST");
    const QString lookup = Environment("TARNWICK_TEST_LOOKUP_HOST");
    const QString caFile = Environment("TARNWICK_TEST_CA_FILE");
    if (service.isEmpty() || lookup.isEmpty() || caFile.isEmpty()) {
        GTEST_SKIP() << "needs running companion programs: set TARNWICK_TEST_SERVICE_HOST, "
                        "TARNWICK_TEST_LOOKUP_HOST and TARNWICK_TEST_CA_FILE "
                        "(scripts/windows-e2e.sh does)";
    }
    const QString list = Environment("TARNWICK_TEST_URL_LIST");
    const QString resultBase = Environment("TARNWICK_TEST_RESULT_BASE");
    const QString exportPath = Environment("TARNWICK_TEST_EXPORT");
    ASSERT_FALSE(list.isEmpty() || resultBase.isEmpty() || exportPath.isEmpty())
        << "with the servers named, TARNWICK_TEST_URL_LIST, TARNWICK_TEST_RESULT_BASE and "
           "TARNWICK_TEST_EXPORT must be set too";

    // The settings tarnwick_test_program gives a --check run, so that both write the
    // same result files.
    Settings settings;
    settings.serviceHost = service.toStdString();
    settings.safeBrowsingHost = lookup.toStdString();
    settings.caFile = platform::PathOfQString(caFile);
    settings.signaturePositions = {4, 9, 13, 0, 31, 27, 18, 22, 7, 2};
    settings.check.firstRetryDelay = std::chrono::milliseconds(20);
    settings.check.maxRetryDelay = std::chrono::milliseconds(100);
    settings.resultBaseFolder = platform::PathOfQString(resultBase);
    if (!settings.resultBaseFolder.ends_with('/') && !settings.resultBaseFolder.ends_with('\\')) {
        settings.resultBaseFolder += '/';
    }
    auto dlg = std::make_unique<CBrindlemarkDlg>(settings);
    InitMainWindow(*dlg);
    dlg->show();
    const auto state = [&] { return dlg->PaneWholeText(Pane::State); };
    ASSERT_TRUE(WaitUntil([&] { return state() == "ready"; }, kPreparationWait))
        << state().toStdString();

    {
        DialogAnswerer<QFileDialog> picker([&](QFileDialog& dialog) {
            dialog.selectFile(list);
            static_cast<QDialog&>(dialog).accept(); // as the Open button does
        });
        QTest::mouseClick(dlg->GetButton(Button::Load), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return picker.Seen(); }));
    }
    ASSERT_TRUE(WaitUntil([&] { return state().contains(" loaded"); })) << state().toStdString();
    std::printf("loaded: %s\n", state().toStdString().c_str());
    const int rows = dlg->State().GetRowCount();
    ASSERT_GT(rows, 0);

    QTest::mouseClick(dlg->GetButton(Button::Start), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return state() == "Finished"; }, kRunWait))
        << state().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return dlg->PaneWholeText(Pane::Threads) == "idle"; }));
    const std::string summary = dlg->PaneWholeText(Pane::Summary).toStdString();
    std::printf("summary: %s\n", summary.c_str());
    EXPECT_TRUE(summary.starts_with("total:" + std::to_string(rows) +
                                    "  checked:" + std::to_string(rows) + "  "))
        << summary;
    // A row that failed would still be written and exported; the comparison must be
    // of verdicts, so every row has one.
    for (int row = 0; row < rows; ++row) {
        const std::string status = dlg->State().GetRowStatus(row);
        EXPECT_FALSE(status.empty() || status == "check failed" || status == "checking...")
            << "row " << row << ": " << status << " " << dlg->State().GetRowFailure(row);
    }

    // Export Results..., every row as CSV, and the box that says how it went.
    test::MessageBoxCatcher outcome(kRunWait);
    DialogAnswerer<ExportDialog> exporter([&](ExportDialog& dialog) {
        dialog.CsvChoice()->setChecked(true);
        dialog.AllRowsChoice()->setChecked(true);
        dialog.PathBox()->setText(exportPath);
        dialog.accept();
    });
    QTest::mouseClick(dlg->ExportButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return outcome.Count() == 1; }, kRunWait));
    EXPECT_TRUE(exporter.Seen());
    EXPECT_EQ(outcome.Text(), QStringLiteral("Exported %1 rows to %2.").arg(rows).arg(exportPath));
    std::printf("result folder: %s\n", dlg->State().ResultFolder().c_str());
    EXPECT_TRUE(dlg->State().WaitForThreads(std::chrono::seconds(60)));
}

} // namespace
} // namespace tarnwick
