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
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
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

} // namespace
} // namespace tarnwick
