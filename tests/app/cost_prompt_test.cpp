// The question before a Web Risk run in a window wired as the program wires it, at its
// default size, against an in-test HTTPS server that plays both the maker's service (which
// gives the month's count and the cap) and uris.search.
#include "app/brindlemark_app.h"
#include "app/window/brindlemark_dlg.h"
#include "https_test_server.h"
#include "qt_wait.h"
#include "test_pki.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>

namespace tarnwick {
namespace {

// The maker's answer `lines` after its key, and uris.search and threatMatches:find finding
// nothing; the URIs looked up with uris.search are recorded.
class MakerAndWebRisk {
public:
    // The lambdas capture this and run on the server's threads, so the object must stay where it
    // was built. Each line passed in has to bring its own \r\n, because the text is pasted between
    // the key line and [format].
    explicit MakerAndWebRisk(std::string lines) : m_lines(std::move(lines)) {
        m_https.Server().Post("/Tarnwick/main.php",
                              [this](const httplib::Request&, httplib::Response& res) {
                                  res.set_content("[get_request_formatOK]key=K\r\n" + m_lines +
                                                      "[format]{\"threatEntries\":[#url_list#]}"
                                                      "[/format][/get_request_formatOK]",
                                                  "text/plain");
                              });
        m_https.Server().Get("/v1/uris:search",
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 // The test thread reads m_uris through Calls() while requests may
                                 // still be arriving, so both sides take the lock.
                                 std::lock_guard lock(m_mutex);
                                 m_uris.push_back(req.get_param_value("uri"));
                                 res.set_content("{}", "application/json");
                             });
        // The free API's lookups find nothing too.
        m_https.Server().Post("/v4/threatMatches:find",
                              [](const httplib::Request&, httplib::Response& res) {
                                  res.set_content("{}", "application/json");
                              });
        // Started once the routes are in place, so no request can meet a half-built server.
        m_https.Start();
    }
    std::string HostPort() const { return m_https.HostPort(); }
    // Counts uris.search requests alone; threatMatches:find lookups leave it at 0.
    std::size_t Calls() {
        std::lock_guard lock(m_mutex);
        return m_uris.size();
    }

private:
    const std::string m_lines;
    std::mutex m_mutex;
    std::vector<std::string> m_uris;
    test::HttpsTestServer m_https; // last: stops before the state above goes away
};

// Presses `answer` in the next message box, recording its text and buttons.
class BoxAnswerer {
public:
    // The box runs its own event loop inside the click that opens it, so the test cannot act until
    // it closes. A timer that fires within that loop can, which is why this object must exist
    // before the click.
    explicit BoxAnswerer(QMessageBox::StandardButton answer) {
        auto* timer = new QTimer(&m_owner);
        QObject::connect(timer, &QTimer::timeout, [this, answer, timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No message box is up yet, or another kind of modal widget is; the next tick looks
            // again.
            if (box == nullptr) {
                return;
            }
            // Stopped before the click, so one object answers one box and a later box is not
            // pressed by mistake.
            timer->stop();
            m_asked = true;
            m_text = box->text();
            m_buttons = box->standardButtons();
            // Two null pointers would also compare equal, so this means something only together
            // with the check that m_buttons holds No.
            m_default = box->defaultButton() == box->button(QMessageBox::No);
            box->button(answer)->click();
        });
        timer->start(5);
    }
    bool m_asked = false;
    QString m_text;
    QMessageBox::StandardButtons m_buttons;
    bool m_default = false; // No is the default button

private:
    // Owns the timer and, declared last, is destroyed first, so no tick can reach the members
    // above once they are gone.
    QObject m_owner;
};

TEST(CostQuestion, SaysTheBillBeforeAWebRiskRunAndNoMakesNoCall) {
    // With 99,999 calls used of 100,000 one free call is left, so 3 lookups make 2 billed ones.
    // The question is asked even though their price shows as 0.00.
    const QString billed =
        "This run looks up 3 URLs with Google's Web Risk API, which bills the project whose "
        "key it uses:\n\nat most 3 uris.search calls, 2 of them billed (1 of the month's free "
        "100,000 left): at most USD 0.00";
    struct Case {
        const char* name;
        // The cap is held against all calls of the run, not just the billed ones: 3 is over a cap
        // of 2 but within a cap of 3. A free API ignores it, so 3 URLs pass max_calls=1.
        std::string lines;
        // Rows that expect no question still name No, so an unexpected box would stop the run and
        // fail the row.
        QMessageBox::StandardButton answer;
        QString text; // "" when nothing is asked
        bool runs;
    } const cases[] = {
        {"over the cap, No", "api=webrisk\r\ncalls_this_month=99999\r\nmax_calls=2\r\n",
         QMessageBox::No,
         billed + "; a run may make 2 paid calls.\n\nThat is more than it may make without "
                  "asking: this run would make 3 paid calls, over the cap of 2 calls a "
                  "run.\n\nStart the run?",
         false},
        {"billed, Yes", "api=webrisk\r\ncalls_this_month=99999\r\n", QMessageBox::Yes,
         billed + ".\n\nStart the run?", true},
        {"within the free allowance", "api=webrisk\r\ncalls_this_month=0\r\nmax_calls=3\r\n",
         QMessageBox::No, "", true},
        {"a free API", "api=v4\r\nmax_calls=1\r\n", QMessageBox::No, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakerAndWebRisk server(c.lines);
        QTemporaryDir results;
        Settings settings;
        // One server plays both hosts; the two roles are told apart by path.
        settings.serviceHost = server.HostPort();
        settings.safeBrowsingHost = server.HostPort();
        settings.caFile = test::GetTestPki().caFile;
        settings.resultBaseFolder = results.path().toStdString() + "/";
        CBrindlemarkDlg dlg(settings);
        InitMainWindow(dlg);
        dlg.show();
        // A click on a disabled button does nothing, so the test waits until Start can be pressed.
        ASSERT_TRUE(test::WaitUntil([&] { return dlg.GetButton(Button::Start)->isEnabled(); }));
        for (int i = 0; i < 3; ++i) {
            dlg.State().AddRow(i, "http://h" + std::to_string(i) + ".example/");
        }
        BoxAnswerer answerer(c.answer);
        QTest::mouseClick(dlg.GetButton(Button::Start), Qt::LeftButton);
        // No wait is needed: the click returns after the box has been answered, or without one
        // having opened.
        EXPECT_EQ(answerer.m_asked, !c.text.isEmpty());
        EXPECT_EQ(answerer.m_text, c.text);
        if (answerer.m_asked) {
            EXPECT_EQ(answerer.m_buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_TRUE(answerer.m_default);
        }
        if (c.runs) {
            ASSERT_TRUE(test::WaitUntil([&] {
                return !dlg.State().IsRunActive() && dlg.State().CountRowsWithStatus("good") == 3;
            })) << dlg.State().StatusText(Pane::State);
        } else {
            // Given time to go wrong: the list stays unchecked and nothing is sent.
            QTest::qWait(300);
            EXPECT_FALSE(dlg.State().IsRunActive());
            EXPECT_EQ(dlg.State().CountRowsWithStatus(""), 3);
            EXPECT_EQ(server.Calls(), 0u);
        }
        // The free API's lookups go to the path that is not recorded, so the count says nothing
        // about that row.
        if (std::string(c.name) != "a free API") {
            EXPECT_EQ(server.Calls(), c.runs ? 3u : 0u);
        }
        // The run's threads must end before the window, the results folder and the server are
        // destroyed at the end of this pass.
        ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(30)));
    }
}

} // namespace
} // namespace tarnwick
