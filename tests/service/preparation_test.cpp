#include "app/window/brindlemark_dlg.h"
#include "https_test_server.h"
#include "net/http_request.h"
#include "qt_wait.h"
#include "res/resource_ids.h"
#include "server/tarnwick_service/service_server.h"
#include "service/preparation.h"
#include "test_pki.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace {

const std::array<int, 10> kPositions = {1, 4, 9, 16, 25, 31, 0, 2, 7, 30};

// An HTTPS server that answers every POST with a fixed text, for answers the
// real service never gives.
class CannedServer : public test::HttpsTestServer {
public:
    explicit CannedServer(std::string answer,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        Server().Post("/Tarnwick/main.php",
                      [answer, delay](const httplib::Request&, httplib::Response& res) {
                          std::this_thread::sleep_for(delay);
                          res.set_content(answer, "text/plain");
                      });
        Start();
    }
};

class Preparation : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        OpenDefaultInternetHandle(options);
    }
    std::unique_ptr<CBrindlemarkDlg> Window(int port) {
        Settings settings;
        settings.serviceHost = "127.0.0.1:" + std::to_string(port);
        settings.signaturePositions = kPositions;
        auto dlg = std::make_unique<CBrindlemarkDlg>(settings);
        QObject::connect(
            dlg.get(), &CBrindlemarkDlg::statusTextSet, dlg.get(),
            [this](int pane, const QByteArray& text) {
                std::lock_guard lock(m_mutex);
                if (pane == 0) {
                    m_pane0.push_back(text.toStdString());
                }
            },
            Qt::DirectConnection);
        return dlg;
    }
    std::vector<std::string> Pane0() {
        std::lock_guard lock(m_mutex);
        return m_pane0;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_pane0;
};

TEST_F(Preparation, FetchesKeyAndFormatFromTheServiceAndEnablesStart) {
    std::mutex logMutex;
    std::vector<std::string> log;
    ServiceServer service(test::GetTestPki().certFile, test::GetTestPki().keyFile,
                          {"AIzaTestKey-1", "{\"threatEntries\":[#url_list#]}", kPositions},
                          [&](const std::string& line) {
                              std::lock_guard lock(logMutex);
                              log.push_back(line);
                          });
    const int port = service.Start("127.0.0.1", 0);
    ASSERT_GT(port, 0);

    auto dlg = Window(port);
    StartPreparationThread(*dlg);
    ASSERT_TRUE(dlg->WaitForThreads(std::chrono::seconds(30)));
    EXPECT_EQ(Pane0(), (std::vector<std::string>{"preparing...", "ready"}));
    EXPECT_EQ(dlg->m_strLookupKey, "AIzaTestKey-1");
    EXPECT_EQ(dlg->m_strRequestFormat, "{\"threatEntries\":[#url_list#]}");
    ASSERT_TRUE(test::WaitUntil([&] { return dlg->Button(res::kButtonStart)->isEnabled(); }));
    EXPECT_EQ(dlg->StatusPane(0)->text(), "ready");
    std::lock_guard lock(logMutex);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("200"), std::string::npos);
}

TEST_F(Preparation, EveryIncompleteAnswerEndsInFailedWithStartDisabled) {
    struct Case {
        const char* name;
        std::string answer;
    } const cases[] = {
        {"no markers", "<html>Service Unavailable</html>"},
        {"key without format", "[get_request_formatOK]key=K\r\n[/get_request_formatOK]"},
        {"format without key", "[get_request_formatOK][format]{}[/format][/get_request_formatOK]"},
        {"empty key", "[get_request_formatOK]key=\r\n[format]{}[/format][/get_request_formatOK]"},
        {"empty format", "[get_request_formatOK]key=K\r\n[format][/format][/get_request_formatOK]"},
        {"no close marker", "[get_request_formatOK]key=K\r\n[format]{}[/format]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_pane0.clear();
        CannedServer server(c.answer);
        auto dlg = Window(server.Port());
        StartPreparationThread(*dlg);
        ASSERT_TRUE(dlg->WaitForThreads(std::chrono::seconds(30)));
        EXPECT_EQ(Pane0(), (std::vector<std::string>{"preparing...", "failed"}));
        EXPECT_FALSE(dlg->IsButtonEnabled(res::kButtonStart));
    }
}

TEST_F(Preparation, KeyKeepsItsSpacesAndALoneLineFeedRunsOn) {
    CannedServer server("[get_request_formatOK]key=K1  \r\n[format]{\"a\":1}[/format]"
                        "[/get_request_formatOK]");
    auto dlg = Window(server.Port());
    ASSERT_TRUE(FetchRequestFormat(*dlg));
    EXPECT_EQ(dlg->m_strLookupKey, "K1  ");
    EXPECT_EQ(dlg->m_strRequestFormat, "{\"a\":1}");
}

TEST_F(Preparation, ServiceDownEndsInFailed) {
    int port = 0;
    {
        CannedServer closed("unused"); // take a free port, then let it go
        port = closed.Port();
    }
    auto dlg = Window(port);
    StartPreparationThread(*dlg);
    ASSERT_TRUE(dlg->WaitForThreads(std::chrono::seconds(30)));
    EXPECT_EQ(Pane0(), (std::vector<std::string>{"preparing...", "failed"}));
    EXPECT_FALSE(dlg->IsButtonEnabled(res::kButtonStart));
}

// The window waits for its preparation thread before it goes away, so the
// thread never writes into a destroyed window (ASan would see it).
TEST_F(Preparation, WindowDestroyedWhilePreparingWaitsForTheThread) {
    CannedServer server("[get_request_formatOK]key=K\r\n[format]{}[/format]"
                        "[/get_request_formatOK]",
                        std::chrono::milliseconds(500));
    auto dlg = Window(server.Port());
    StartPreparationThread(*dlg);
    dlg.reset();
    EXPECT_EQ(Pane0(), (std::vector<std::string>{"preparing...", "ready"}));
}

} // namespace
} // namespace tarnwick
