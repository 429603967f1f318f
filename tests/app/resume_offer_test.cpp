// The start-up question about an unfinished run, answered through its buttons in a
// window wired as the program wires it, against an in-test HTTPS server that plays
// both the maker's service and the lookup API.
#include "app/brindlemark_app.h"
#include "app/resume_offer.h"
#include "app/window/brindlemark_dlg.h"
#include "check/run_journal.h"
#include "check/saved_runs.h"
#include "https_test_server.h"
#include "qt_wait.h"
#include "test_files.h"
#include "test_pki.h"
#include "v4_lookup_fixture.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <mutex>

namespace tarnwick {
namespace {

// Every lookup finds nothing; the URLs of each are recorded.
class ServiceAndLookup {
public:
    ServiceAndLookup() {
        test::ServeV4RequestFormat(m_https.Server());
        m_https.Server().Post(
            "/v4/threatMatches:find", [this](const httplib::Request& req, httplib::Response& res) {
                const std::vector<std::string> urls = test::UrlsInV4Body(req.body);
                std::lock_guard lock(m_mutex);
                m_lookups.insert(m_lookups.end(), urls.begin(), urls.end());
                res.set_content("{}", "application/json");
            });
        m_https.Start();
    }
    std::string HostPort() const { return m_https.HostPort(); }
    std::vector<std::string> LookedUp() {
        std::lock_guard lock(m_mutex);
        return m_lookups;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lookups;
    test::HttpsTestServer m_https; // last: stops before the state above goes away
};

// Presses the button labelled `answer` in the next message box, recording its text
// and the labels of its buttons.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QString answer) {
        auto* timer = new QTimer(&m_owner);
        QObject::connect(timer, &QTimer::timeout, [this, answer, timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            m_text = box->text();
            m_icon = box->icon();
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* button : box->buttons()) {
                m_buttons << button->text();
                if (button->text() == answer) {
                    chosen = button;
                }
            }
            timer->stop();
            if (chosen != nullptr) {
                chosen->click();
            } else {
                box->reject();
            }
        });
        timer->start(5);
    }
    QString m_text;
    QStringList m_buttons;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;

private:
    QObject m_owner;
};

std::string Url(int i) {
    return "http://h" + std::to_string(i) + ".example/";
}

TEST(ResumeQuestion, ResumeChecksOnlyWhatWasLeftAndDiscardForgetsTheRun) {
    const test::TempFolder folder;
    const std::string results = folder.Path("Result_2026-01-02/");
    std::filesystem::create_directories(results);
    struct Case {
        const char* name;
        bool changeList;
        QString answer;
        QString text;
        QStringList buttons;
        bool resumed;
    } cases[] = {
        {"resume",
         false,
         "Resume",
         "Resume the unfinished run over %1 (2 of 5 checked)?",
         {"Resume", "Discard"},
         true},
        {"discard",
         false,
         "Discard",
         "Resume the unfinished run over %1 (2 of 5 checked)?",
         {"Resume", "Discard"},
         false},
        {"changed list",
         true,
         "Discard",
         "The unfinished run over %1 cannot be resumed: the list file has changed since.",
         {"Discard"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows 0 and 1 judged and written, row 2 failed; row 3's line was written after
        // the last save, so it is cut and checked again.
        const std::string list = folder.Write("urls.txt", Url(0) + "\n" + Url(1) + "\n" + Url(2) +
                                                              "\n" + Url(3) + "\n" + Url(4) + "\n");
        std::string error;
        const std::optional<ListFileIdentity> identity = IdentifyListFile(list, error);
        ASSERT_TRUE(identity) << error;
        const std::string saved = UnfinishedRunPath(*identity); // in the tests' data folder
        const std::string savedLines = Url(0) + "\r\n" + Url(1) + "\r\n";
        folder.Write("Result_2026-01-02/good.txt", savedLines + Url(3) + "\r\n");
        UnfinishedRun run;
        run.list = *identity;
        run.resultFolder = results;
        run.resultFiles = {{"good.txt", static_cast<std::int64_t>(savedLines.size())}};
        run.verdicts.texts = {"", "good", "check failed", "HTTP 503"};
        run.verdicts.rows = {{1, 0}, {1, 0}, {2, 3}, {0, 0}, {0, 0}};
        ASSERT_EQ(WriteFileAtomically(saved, EncodeUnfinishedRun(run)), "");
        if (c.changeList) {
            folder.Write("urls.txt", Url(0) + "\n");
        }

        ServiceAndLookup server;
        Settings settings;
        settings.serviceHost = server.HostPort();
        settings.safeBrowsingHost = server.HostPort();
        settings.caFile = test::GetTestPki().caFile;
        settings.resultBaseFolder = folder.Path("elsewhere/");
        CBrindlemarkDlg dlg(settings);
        InitMainWindow(dlg);
        dlg.show();
        BoxAnswerer answerer(c.answer);
        EXPECT_EQ(OfferToResumeUnfinishedRun(dlg), c.resumed);
        EXPECT_EQ(answerer.m_text, c.text.arg(QString::fromStdString(list)));
        EXPECT_EQ(answerer.m_buttons, c.buttons);

        if (c.resumed) {
            ASSERT_TRUE(test::WaitUntil([&] {
                return dlg.State().GetRowCount() == 5 && !dlg.State().IsBusy() &&
                       dlg.State().CountRowsWithStatus("good") == 5;
            }));
            EXPECT_EQ(server.LookedUp(), (std::vector<std::string>{Url(2), Url(3), Url(4)}));
            EXPECT_EQ(dlg.State().ResultFolder(), results);
            EXPECT_EQ(test::ReadFileBytes(results + "good.txt"),
                      savedLines + Url(2) + "\r\n" + Url(3) + "\r\n" + Url(4) + "\r\n");
            EXPECT_FALSE(std::filesystem::exists(folder.Path("elsewhere")));
        } else {
            EXPECT_EQ(dlg.State().GetRowCount(), 0);
            EXPECT_TRUE(server.LookedUp().empty());
        }
        // Finished, or discarded: nothing is left to resume.
        EXPECT_FALSE(std::filesystem::exists(saved));
        ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(30)));
    }
}

// Answers `budget` lookups, then holds each later one until Release (at most 20 s):
// a run can be stopped, or its program "killed", with a batch in flight. The URLs
// listed in `threats` are MALWARE.
class MeteredLookup {
public:
    explicit MeteredLookup(std::vector<std::string> threats) : m_threats(std::move(threats)) {
        test::ServeV4RequestFormat(m_https.Server());
        m_https.Server().Post(
            "/v4/threatMatches:find", [this](const httplib::Request& req, httplib::Response& res) {
                std::string matches;
                for (const std::string& url : test::UrlsInV4Body(req.body)) {
                    if (std::find(m_threats.begin(), m_threats.end(), url) != m_threats.end()) {
                        matches += std::string(matches.empty() ? "" : ",") +
                                   "{\"threatType\":\"MALWARE\",\"platformType\":\"ANY_PLATFORM\","
                                   "\"threatEntryType\":\"URL\",\"threat\":{\"url\":\"" +
                                   url + "\"}}";
                    }
                }
                std::unique_lock lock(m_mutex);
                if (m_budget == 0) {
                    ++m_held;
                    const int epoch = m_epoch;
                    m_released.wait_for(lock, std::chrono::seconds(20),
                                        [this, epoch] { return m_epoch != epoch; });
                    res.status = 503;
                    return;
                }
                --m_budget;
                res.set_content("{\"matches\":[" + matches + "]}", "application/json");
            });
        m_https.Start();
    }
    ~MeteredLookup() { Release(-1); }
    std::string HostPort() const { return m_https.HostPort(); }
    // Answers `budget` more lookups (-1: all) before holding any.
    void Answer(int budget) {
        std::lock_guard lock(m_mutex);
        m_budget = budget;
        m_held = 0;
    }
    int Held() {
        std::lock_guard lock(m_mutex);
        return m_held;
    }
    void Release(int budget) {
        {
            std::lock_guard lock(m_mutex);
            ++m_epoch;
            m_budget = budget;
        }
        m_released.notify_all();
    }

private:
    const std::vector<std::string> m_threats;
    std::mutex m_mutex;
    std::condition_variable m_released;
    int m_budget = -1;
    int m_held = 0;
    int m_epoch = 0;               // a Release lets every lookup held before it go
    test::HttpsTestServer m_https; // last: stops before the state above goes away
};

// Load, Start, Stop, Check Failed Again, quit, Resume, a kill, Resume: at every step
// pane 2 reads what the rows show, and the caption names the list again after a
// resume. Rows 1500-1599 repeat rows 500-599, which a stop leaves "check failed" and
// the re-check then judges: the repeats must take the new verdict, however the saved
// run is put back.
TEST(ResumeQuestion, CountsAndCaptionFollowTheRowsThroughStopsRechecksKillsAndResumes) {
    const test::TempFolder folder;
    constexpr int kRows = 1600;
    std::string text;
    for (int row = 0; row < kRows; ++row) {
        text += Url(row < 1500 ? row : row - 1000) + "\n";
    }
    const std::string list = folder.Write("crawl.txt", text);
    MeteredLookup server({Url(7), Url(550)});
    Settings settings;
    settings.serviceHost = server.HostPort();
    settings.safeBrowsingHost = server.HostPort();
    settings.caFile = test::GetTestPki().caFile;
    std::filesystem::create_directories(folder.Path("results"));
    settings.resultBaseFolder = folder.Path("results/");

    // The counts the rows show, in pane 2's words ("check failed" counts as checked).
    const auto rowCounts = [](const AppState& state) {
        const int checked = state.GetRowCount() - state.CountRowsWithStatus("");
        const int red =
            checked - state.CountRowsWithStatus("good") - state.CountRowsWithStatus("check failed");
        return "total:" + std::to_string(state.GetRowCount()) +
               "  checked:" + std::to_string(checked) + "  red:" + std::to_string(red);
    };
    // Lets one lookup be answered, holds the next, and stops the run there.
    const auto stopAtSecondLookup = [&server](CBrindlemarkDlg& dlg) {
        ASSERT_TRUE(test::WaitUntil(
            [&] { return server.Held() > 0 && dlg.GetButton(Button::Stop)->isEnabled(); }));
        QTest::mouseClick(dlg.GetButton(Button::Stop), Qt::LeftButton);
        server.Release(0);
        ASSERT_TRUE(test::WaitUntil([&] { return !dlg.State().IsRunActive(); }));
        ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(30)));
    };
    std::string saved;
    {
        CBrindlemarkDlg dlg(settings);
        InitMainWindow(dlg);
        dlg.show();
        ASSERT_TRUE(test::WaitUntil([&] { return dlg.GetButton(Button::Start)->isEnabled(); }));
        ASSERT_TRUE(dlg.LoadUrlFile(list));
        // The window shows the loaded list (and enables Start again) a refresh later.
        ASSERT_TRUE(test::WaitUntil([&] {
            return dlg.State().GetRowCount() == kRows && !dlg.State().IsBusy() &&
                   dlg.GetButton(Button::Start)->isEnabled();
        }));
        server.Answer(1);
        QTest::mouseClick(dlg.GetButton(Button::Start), Qt::LeftButton);
        stopAtSecondLookup(dlg);
        EXPECT_EQ(dlg.State().StatusText(Pane::Summary), rowCounts(dlg.State()));

        // The failed rows go back to be checked: they count again once judged.
        server.Answer(1);
        ASSERT_TRUE(
            test::WaitUntil([&] { return dlg.GetButton(Button::CheckFailedAgain)->isEnabled(); }));
        QTest::mouseClick(dlg.GetButton(Button::CheckFailedAgain), Qt::LeftButton);
        EXPECT_EQ(dlg.State().StatusText(Pane::Summary).substr(0, 32),
                  "total:1600  checked:500  red:1");
        stopAtSecondLookup(dlg); // and the window is closed
        EXPECT_EQ(dlg.State().StatusText(Pane::Summary), rowCounts(dlg.State()));
        std::string error;
        const std::optional<ListFileIdentity> identity = IdentifyListFile(list, error);
        ASSERT_TRUE(identity) << error;
        saved = UnfinishedRunPath(*identity);
    }
    {
        CBrindlemarkDlg dlg(settings);
        InitMainWindow(dlg);
        dlg.show();
        server.Answer(0);
        BoxAnswerer answerer("Resume");
        ASSERT_TRUE(OfferToResumeUnfinishedRun(dlg));
        ASSERT_TRUE(test::WaitUntil([&] { return server.Held() > 0; }));
        // Killed here: the saved run stays as it is on disk now, whatever comes after.
        const std::string onDisk = test::ReadFileBytes(saved);
        stopAtSecondLookup(dlg);
        ASSERT_EQ(WriteFileAtomically(saved, onDisk), "");
    }
    CBrindlemarkDlg dlg(settings);
    InitMainWindow(dlg);
    dlg.show();
    server.Answer(-1);
    BoxAnswerer answerer("Resume");
    ASSERT_TRUE(OfferToResumeUnfinishedRun(dlg));
    ASSERT_TRUE(test::WaitUntil([&] {
        return dlg.State().StatusText(Pane::State) == "Finished" && !dlg.State().IsBusy();
    }));
    EXPECT_EQ(dlg.State().StatusText(Pane::Summary), "total:1600  checked:1600  red:3");
    EXPECT_EQ(rowCounts(dlg.State()), "total:1600  checked:1600  red:3");
    dlg.Refresh();
    EXPECT_TRUE(dlg.windowTitle().endsWith(" - crawl.txt")) << dlg.windowTitle().toStdString();
    // Every distinct URL once in the result files.
    std::map<std::string, int> seen;
    for (const auto& [name, bytes] : test::ReadFolderFiles(dlg.State().ResultFolder())) {
        for (std::size_t at = 0; at < bytes.size();) {
            const std::size_t end = bytes.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << name;
            ++seen[bytes.substr(at, end - at)];
            at = end + 2;
        }
    }
    EXPECT_EQ(seen.size(), 1500u);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.second != 1; }),
              0);
    EXPECT_FALSE(std::filesystem::exists(saved));
    ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(30)));
}

} // namespace
} // namespace tarnwick
