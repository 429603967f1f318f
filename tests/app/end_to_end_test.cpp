// The whole program against the built companion programs, started as
// processes: start-up preparation, a load and a run through the window's own
// controls, and the result files read back.
#include "app/brindlemark_app.h"
#include "app/window/brindlemark_dlg.h"
#include "companion_process.h"
#include "qt_wait.h"
#include "res/resource_ids.h"
#include "test_files.h"
#include "test_pki.h"
#include "urllist/url_file_loader.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace tarnwick {
namespace {

using test::CompanionProcess;
using test::WaitUntil;

// The service takes the positions as text and the window takes them as an array, so both constants
// must hold the same numbers in the same order. Change one alone and the two sides work from
// different positions.
const char kPositions[] = "4,9,13,0,31,27,18,22,7,2";
const std::array<int, 10> kPositionArray = {4, 9, 13, 0, 31, 27, 18, 22, 7, 2};
const char kTestPage[] = "http://testsafebrowsing.appspot.com/s/";

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        // Both processes are given this key file. The temporary stream closes at the end of the
        // statement, so the file is complete before either process starts.
        std::ofstream(Path("lookup-key")) << "e2e-Key_123\n";
        // Each line is a threat name, a space and the URL it applies to.
        std::ofstream(Path("threats.txt")) << "MALWARE http://evil.example/payload\n";
        StartService({});
        StartStandin({});
    }
    // The service with its default of four check workers, unless `extra` says otherwise.
    void StartService(const std::vector<std::string>& extra) {
        const test::TestPki& pki = test::GetTestPki();
        // Port 0 lets the system pick a free port, so tests do not collide; the port picked is
        // read back through Port().
        std::vector<std::string> arguments = {"--port",
                                              "0",
                                              "--cert",
                                              pki.certFile,
                                              "--private-key",
                                              pki.keyFile,
                                              "--lookup-key-file",
                                              Path("lookup-key"),
                                              "--signature-positions",
                                              kPositions};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // On a second call the new process starts before the assignment destroys the old one. The
        // two overlap for a moment, which works because each has its own port.
        m_service = std::make_unique<CompanionProcess>(TARNWICK_SERVICE_PROGRAM, arguments);
        // Leaves just this helper when the program did not come up, and shows what it printed.
        // From SetUp such a failure also keeps the test body from running.
        ASSERT_GT(m_service->Port(), 0) << m_service->Output();
    }
    void StartStandin(const std::vector<std::string>& extra) {
        const test::TestPki& pki = test::GetTestPki();
        m_standin = std::make_unique<CompanionProcess>(TARNWICK_STANDIN_PROGRAM, [&] {
            std::vector<std::string> arguments = {"--port",         "0",
                                                  "--cert",         pki.certFile,
                                                  "--key",          pki.keyFile,
                                                  "--api-key-file", Path("lookup-key"),
                                                  "--threats",      Path("threats.txt")};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            return arguments;
        }());
        ASSERT_GT(m_standin->Port(), 0) << m_standin->Output();
    }
    // A window as the program builds it, with its settings pointed at the test servers.
    void OpenWindow() {
        // Needs both processes running, as their ports are read here.
        Settings settings;
        settings.serviceHost = m_service->HostPort();
        settings.safeBrowsingHost = m_standin->HostPort();
        settings.signaturePositions = kPositionArray;
        settings.caFile = test::GetTestPki().caFile;
        settings.resultBaseFolder = Path("program/");
        // Short delays keep a failing batch quick: four tries have three waits between them, at
        // most 300 ms together.
        settings.check.firstRetryDelay = std::chrono::milliseconds(20);
        settings.check.maxRetryDelay = std::chrono::milliseconds(100);
        std::filesystem::create_directory(settings.resultBaseFolder);
        m_dlg = std::make_unique<CBrindlemarkDlg>(settings);
        InitMainWindow(*m_dlg);
        m_dlg->show();
    }
    // Presses "Load Urls From File" and picks `file` in the dialog.
    void LoadThroughTheWindow(const std::string& file) {
        // The file dialog blocks inside the click on Load, so the timer has to be running before
        // it and picks the file from within the dialog's own event loop.
        QTimer picker;
        picker.setInterval(5);
        QObject::connect(&picker, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                dialog->selectFile(QString::fromStdString(file));
                // QFileDialog makes accept() protected while QDialog has it public. The call is
                // virtual, so the file dialog's own version still runs.
                static_cast<QDialog*>(dialog)->accept();
            }
        });
        picker.start();
        QTest::mouseClick(m_dlg->GetButton(Button::Load), Qt::LeftButton);
        // The dialog is closed by now but the file may still be loading; callers wait for the
        // State pane before they go on.
        picker.stop();
    }
    QString PaneText(Pane pane) const { return m_dlg->PaneWholeText(pane); }
    // Reads column 2 of the table's model, which is what the user sees, rather than the row kept
    // in the window's state.
    QString Status(int row) const {
        return m_dlg->ListView()->model()->index(row, 2).data().toString();
    }
    std::string Path(const std::string& name) const {
        return m_folder.path().toStdString() + "/" + name;
    }
    // Maps each file name to its whole content, so a comparison also catches a result file that
    // should not exist.
    std::map<std::string, std::string> ResultFiles() const {
        return test::ReadFolderFiles(m_dlg->State().ResultFolder());
    }
    // Worker threads use the window, the servers and the result folder, so they must finish before
    // the members go. The window is null when a test stopped before OpenWindow.
    void TearDown() override {
        if (m_dlg) {
            EXPECT_TRUE(m_dlg->State().WaitForThreads(std::chrono::seconds(60)));
        }
    }

    // Members are destroyed from the last to the first: the window, then the processes, and at the
    // end the folder their files lie in.
    QTemporaryDir m_folder;
    std::unique_ptr<CompanionProcess> m_service;
    std::unique_ptr<CompanionProcess> m_standin;
    std::unique_ptr<CBrindlemarkDlg> m_dlg;
};

TEST_F(EndToEnd, RunFromStartUpToResultFilesThroughTheWindow) {
    OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "ready"; }))
        << PaneText(Pane::State).toStdString();
    EXPECT_TRUE(m_dlg->GetButton(Button::Start)->isEnabled());

    // A quote has to be escaped inside a JSON request, yet must appear in the result file just as
    // it was loaded.
    const std::string quoted = "http://quote.example/a\"b";
    // Each pair is a line of the list and the status it should end with. The blanks around
    // example.com are trimmed on loading, so its result line has none.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"https://www.debian.org/", "good"},
        {std::string(kTestPage) + "malware.html", "MALWARE"},
        {"  https://example.com/  ", "good"},
        {std::string(kTestPage) + "phishing.html", "SOCIAL_ENGINEERING"},
        {quoted, "good"},
        {std::string(kTestPage) + "unwanted.html", "UNWANTED_SOFTWARE"},
        // Sent as is, so the stand-in reports only the next row; the answer then
        // matches this row too, without regard to case.
        {"HTTP://EVIL.EXAMPLE/payload", "MALWARE"},
        {"http://evil.example/payload", "MALWARE"},
    };
    // This line is skipped for want of a dot and takes no row, so rows[0] is row 0 of the table.
    std::string list = "no dot on this line\r\n";
    for (const auto& row : rows) {
        list += row.first + "\r\n";
    }
    std::ofstream(Path("urls.txt"), std::ios::binary) << list;

    LoadThroughTheWindow(Path("urls.txt"));
    ASSERT_TRUE(WaitUntil([&] {
        return PaneText(Pane::State) == "8 urls loaded (1 line skipped: no \".\" or blank).";
    }));
    QTest::mouseClick(m_dlg->GetButton(Button::Start), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "Finished"; }))
        << PaneText(Pane::State).toStdString();
    // The Threads pane may turn idle after "Finished" appears, and the button checks below are
    // made once without waiting.
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::Threads) == "idle"; }));
    EXPECT_TRUE(m_dlg->GetButton(Button::Start)->isEnabled());
    EXPECT_FALSE(m_dlg->GetButton(Button::Stop)->isEnabled());
    // The loop below reads each status once, so the test first waits for the last row to show its
    // verdict in the table.
    ASSERT_TRUE(WaitUntil([&] { return Status(7) == "MALWARE"; }));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].first);
        EXPECT_EQ(Status(static_cast<int>(i)).toStdString(), rows[i].second);
    }
    // Three rows are good; the malware, phishing and unwanted pages and the two spellings of the
    // evil URL make the five red ones.
    EXPECT_EQ(PaneText(Pane::Summary), "total:8  checked:8  red:5");

    const std::string page = kTestPage;
    // Within each file the lines follow list order, end in \r\n and keep the spelling of the list,
    // such as the upper-case host.
    EXPECT_EQ(
        ResultFiles(),
        (std::map<std::string, std::string>{
            {"good.txt", "https://www.debian.org/\r\nhttps://example.com/\r\n" + quoted + "\r\n"},
            {"MALWARE.txt", page + "malware.html\r\nHTTP://EVIL.EXAMPLE/payload\r\n"
                                   "http://evil.example/payload\r\n"},
            {"SOCIAL_ENGINEERING.txt", page + "phishing.html\r\n"},
            {"UNWANTED_SOFTWARE.txt", page + "unwanted.html\r\n"},
        }));
}

TEST_F(EndToEnd, StandinKilledMidRunFailsTheRestAndLosesNoLine) {
    // One worker, so the batches go out one after another, in list order.
    StartService({"--check-threads", "1"});
    m_standin.reset();
    StartStandin({"--latency-ms", "300"});
    OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "ready"; }));
    // Three batches of 500 rows, so that at least one can be judged and at least one can fail.
    constexpr int kRows = 1500;
    std::string list;
    for (int i = 0; i < kRows; ++i) {
        list += "http://h" + std::to_string(i) + ".example/\n";
    }
    std::ofstream(Path("many.txt"), std::ios::binary) << list;
    LoadThroughTheWindow(Path("many.txt"));
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "1500 urls loaded."; }));
    QTest::mouseClick(m_dlg->GetButton(Button::Start), Qt::LeftButton);
    // A verdict on row 0 means the first batch was answered, so the kill falls between the first
    // answer and the end of the run.
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->State().GetRowStatus(0) == "good"; }));
    m_standin->Kill();
    ASSERT_TRUE(
        WaitUntil([&] { return PaneText(Pane::State) == "Finished"; }, std::chrono::seconds(60)));
    // A failed row still counts as checked, and it is not red.
    EXPECT_EQ(PaneText(Pane::Summary), "total:1500  checked:1500  red:0");
    // The batches answered before the stand-in went are judged (the worker may have had
    // the next one out by then), every later row failed, and no judged row lost its line.
    int good = 0;
    // Counts the unbroken run of good rows from the top; batches go out in list order, so the
    // first other row marks where the failures begin.
    while (good < kRows && m_dlg->State().GetRowStatus(good) == "good") {
        ++good;
    }
    // Together these three checks leave 500 or 1000: whole batches, at least one judged and at
    // least one failed.
    EXPECT_GE(good, 500);
    EXPECT_LT(good, kRows);
    EXPECT_EQ(good % 500, 0);
    // The first failed row and the last one stand for the stretch between them.
    for (const int row : {good, kRows - 1}) {
        EXPECT_EQ(m_dlg->State().GetRowStatus(row), "check failed") << row;
    }
    // Each failed batch was tried four times; the window says how many rows failed and why.
    EXPECT_EQ(m_dlg->State().GetRowFailure(kRows - 1), "connection refused");
    // With 500 good rows this reads "failed: 1000 (connection refused)  took ". The time that
    // follows varies, so only the start is compared.
    const QString failed =
        "failed: " + QString::number(kRows - good) + " (connection refused)  took ";
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::Detail).startsWith(failed); }))
        << PaneText(Pane::Detail).toStdString();
    std::string expected;
    for (int i = 0; i < good; ++i) {
        expected += "http://h" + std::to_string(i) + ".example/\r\n";
    }
    // The map holds good.txt alone, so failed rows must not have been written to any file.
    EXPECT_EQ(ResultFiles(), (std::map<std::string, std::string>{{"good.txt", expected}}));
}

// Row 1 is malware in the first list and example.com in the second, so an old verdict applied by
// row number would mark a harmless URL.
TEST_F(EndToEnd, AListLoadedDuringARunGetsNoVerdictOfTheOldOne) {
    m_standin.reset();
    // Three seconds hold the first list's batch unanswered long enough for the second list to load
    // over it.
    StartStandin({"--latency-ms", "3000"});
    OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "ready"; }));
    const std::string malware = std::string(kTestPage) + "malware.html";
    std::ofstream(Path("first.txt"), std::ios::binary) << "https://www.debian.org/\n"
                                                       << malware << "\n";
    std::ofstream(Path("second.txt"), std::ios::binary)
        << malware << "\nhttps://example.com/\nhttp://evil.example/payload\n";

    LoadThroughTheWindow(Path("first.txt"));
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "2 urls loaded."; }));
    QTest::mouseClick(m_dlg->GetButton(Button::Start), Qt::LeftButton);
    // Waits until the rows are marked as being checked, so that the new list really arrives in the
    // middle of a run.
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->State().GetRowStatus(1) == "checking..."; }));
    // Load stays enabled during a run; the new list ends the run on the old one. (Loaded
    // as the dialog would: a second file dialog only adds threads of its own.)
    ASSERT_TRUE(m_dlg->GetButton(Button::Load)->isEnabled());
    StartLoadingUrlFile(m_dlg->State(), Path("second.txt"));
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "3 urls loaded."; }));
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::Threads) == "idle"; }));
    // The rows are read after the threads have ended; before that, a late verdict could still
    // arrive and the check would pass too early.
    ASSERT_TRUE(m_dlg->State().WaitForThreads(std::chrono::seconds(10)));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_dlg->State().GetRowStatus(row), "") << row;
    }
    EXPECT_EQ(PaneText(Pane::Summary), "");
    EXPECT_TRUE(m_dlg->GetButton(Button::Start)->isEnabled());
    // The held batch was ended, not judged: nothing of either list is in a result file.
    for (const auto& [name, text] : ResultFiles()) {
        ADD_FAILURE() << name << " holds " << text;
    }
}

// The window gets no setting of its own for v5; the choice is made by the service's --lookup-api
// option.
TEST_F(EndToEnd, V5RunWhenTheServiceSwitchesIt) {
    StartService({"--lookup-api", "v5"});
    m_standin.reset();
    std::ofstream(Path("threats.txt")) << "MALWARE http://evil.example/payload\n"
                                       << "SOCIAL_ENGINEERING http://evil.example/payload\n";
    StartStandin({});
    OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "ready"; }))
        << PaneText(Pane::State).toStdString();
    const std::string page = kTestPage;
    std::string list = page + "malware.html\nhttp://evil.example/payload\n";
    for (int i = 0; i < 120; ++i) { // three v5 requests: 50, 50 and 22 URLs
        // A v5 lookup is a GET, so the URL travels in a query string. The blank, the & and the %41
        // must be encoded there, or the URL would be cut short or altered.
        list += "https://h" + std::to_string(i) + ".example/?q=a b&c=%41\n";
    }
    std::ofstream(Path("urls.txt"), std::ios::binary) << list;
    LoadThroughTheWindow(Path("urls.txt"));
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "122 urls loaded."; }));
    QTest::mouseClick(m_dlg->GetButton(Button::Start), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return PaneText(Pane::State) == "Finished"; }))
        << PaneText(Pane::State).toStdString();
    // Red counts rows, not threats: the URL with two threats adds one, so the total is 2 and not
    // 3.
    EXPECT_EQ(m_dlg->State().StatusText(Pane::Summary), "total:122  checked:122  red:2");
    EXPECT_EQ(m_dlg->State().GetRowStatus(0), "MALWARE");
    EXPECT_EQ(m_dlg->State().GetRowStatus(1), "MALWARE, SOCIAL_ENGINEERING");
    EXPECT_EQ(m_dlg->State().GetRowStatus(121), "good");
    const auto files = ResultFiles();
    // A URL with several threats is written to the file of each, so the evil one appears here and
    // in the next file.
    EXPECT_EQ(files.at("MALWARE.txt"), page + "malware.html\r\nhttp://evil.example/payload\r\n");
    EXPECT_EQ(files.at("SOCIAL_ENGINEERING.txt"), "http://evil.example/payload\r\n");
    // Counts lines and not their order, as several workers may finish their requests in any order.
    EXPECT_EQ(std::count(files.at("good.txt").begin(), files.at("good.txt").end(), '\n'), 120);
    // The last request carries the 22 URLs left from 122 after two of 50, and its path shows that
    // v5 was really used.
    EXPECT_NE(m_standin->Output().find("GET /v5/urls:search 200 entries=22"), std::string::npos)
        << m_standin->Output();
}

} // namespace
} // namespace tarnwick
