// "Check Failed Again" through the window's own button, wired as the program
// wires it, against an in-test HTTPS server that plays both the maker's service
// and the lookup API.
#include "app/brindlemark_app.h"
#include "app/window/brindlemark_dlg.h"
#include "https_test_server.h"
#include "qt_wait.h"
#include "test_files.h"
#include "test_pki.h"
#include "v4_lookup_fixture.h"

#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>

namespace tarnwick {
namespace {

// Drives the real window with mouse clicks against a local HTTPS server and reads back the rows,
// the result files and the message boxes. ServiceAndLookup answers both the preparation and the
// lookups, and a lookup's answer depends on how many came before it, so the first test relies on
// the batches arriving in order. Both tests open the window, wait until preparation has enabled
// Start, and click. The lookups the server recorded then show what was sent.
constexpr char kThreatUrl[] = "http://h7.example/";

// The first lookup finds one threat, the second fails with 400 (never retried),
// every later one finds nothing. Records the URLs of each lookup.
class ServiceAndLookup {
public:
    ServiceAndLookup() {
        // The handlers are registered before Start, so no request can find the server without
        // them.
        test::ServeV4RequestFormat(m_https.Server());
        m_https.Server().Post(
            "/v4/threatMatches:find", [this](const httplib::Request& req, httplib::Response& res) {
                const std::vector<std::string> urls = test::UrlsInV4Body(req.body);
                // The lock is held until the answer is chosen, so the size after push_back is this
                // lookup's own number even if two requests overlap.
                std::lock_guard lock(m_mutex);
                m_lookups.push_back(urls);
                if (m_lookups.size() == 1) {
                    res.set_content(std::string("{\"matches\":[{\"threatType\":\"MALWARE\","
                                                "\"platformType\":\"ANY_PLATFORM\","
                                                "\"threatEntryType\":\"URL\",\"threat\":{\"url\":"
                                                "\"") +
                                        kThreatUrl + "\"}}]}",
                                    "application/json");
                } else if (m_lookups.size() == 2) {
                    // Fails the batch as a whole: its rows then read "check failed", with a
                    // tooltip that begins "HTTP 400".
                    res.status = 400;
                    res.set_content("{\"error\":{\"code\":400,\"message\":\"Bad batch\"}}",
                                    "application/json");
                } else {
                    res.set_content("{}", "application/json");
                }
            });
        m_https.Start();
    }
    std::string HostPort() const { return m_https.HostPort(); }
    std::vector<std::vector<std::string>> Lookups() {
        std::lock_guard lock(m_mutex);
        return m_lookups;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_lookups;
    test::HttpsTestServer m_https; // last: stops before the state above goes away
};

// Url(7) equals kThreatUrl, which makes row 7 the one that the first lookup reports.
std::string Url(int i) {
    return "http://h" + std::to_string(i) + ".example/";
}

TEST(CheckFailedAgainButton, ResendsOnlyFailedRowsAndWritesNoLineTwice) {
    ServiceAndLookup server;
    QTemporaryDir results;
    Settings settings;
    settings.serviceHost = server.HostPort();
    settings.safeBrowsingHost = server.HostPort();
    settings.caFile = test::GetTestPki().caFile;
    settings.resultBaseFolder = results.path().toStdString() + "/";
    CBrindlemarkDlg dlg(settings);
    InitMainWindow(dlg);
    dlg.show();
    // Start stays disabled until the preparation thread has its answer from the server, and a
    // click before that would start no run.
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.GetButton(Button::Start)->isEnabled(); }));
    QPushButton* again = dlg.GetButton(Button::CheckFailedAgain);
    EXPECT_TRUE(again->isEnabled());

    // 502 rows: the first batch of 500 is judged (one threat), the last two fail.
    constexpr int kRows = 502;
    for (int i = 0; i < kRows; ++i) {
        dlg.State().AddRow(i, Url(i));
    }
    QTest::mouseClick(dlg.GetButton(Button::Start), Qt::LeftButton);
    // The two failed rows are 500 and 501, the whole second batch. Both conditions are needed,
    // because IsRunActive can also be false before the run gets going.
    ASSERT_TRUE(test::WaitUntil([&] {
        return !dlg.State().IsRunActive() && dlg.State().CountRowsWithStatus("check failed") == 2;
    }));
    ASSERT_TRUE(test::WaitUntil([&] { return again->isEnabled(); }));
    dlg.Refresh();
    const QAbstractItemModel* model = dlg.ListView()->model();
    EXPECT_EQ(model->index(500, 2).data().toString(), "check failed");
    EXPECT_TRUE(model->index(500, 2).data(Qt::ToolTipRole).toString().startsWith("HTTP 400"));

    QTest::mouseClick(again, Qt::LeftButton);
    // The third lookup is waited for first: straight after the click no run may be active yet, and
    // the wait below could pass on the old state.
    ASSERT_TRUE(test::WaitUntil([&] { return server.Lookups().size() == 3; }));
    ASSERT_TRUE(test::WaitUntil([&] { return !dlg.State().IsRunActive() && again->isEnabled(); }));
    const auto lookups = server.Lookups();
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_EQ(lookups[0].size(), 500u);
    EXPECT_EQ(lookups[2], (std::vector<std::string>{Url(500), Url(501)})); // judged rows not sent
    EXPECT_EQ(dlg.State().GetRowStatus(7), "MALWARE");
    EXPECT_EQ(dlg.State().GetRowStatus(500), "good");
    EXPECT_EQ(dlg.State().GetRowFailure(500), "");
    EXPECT_EQ(dlg.State().CountRowsWithStatus("check failed"), 0);

    std::string good;
    for (int i = 0; i < kRows; ++i) {
        if (i != 7) {
            good += Url(i) + "\r\n";
        }
    }
    // The whole file is compared, in row order: a row written a second time by the new run, or the
    // threat among the good ones, would show as a difference.
    EXPECT_EQ(test::ReadFileBytes(dlg.State().ResultFolder() + "good.txt"), good);
    EXPECT_EQ(test::ReadFileBytes(dlg.State().ResultFolder() + "MALWARE.txt"),
              std::string(kThreatUrl) + "\r\n");

    // Nothing left to check again: the window says so in a warning box and sends nothing.
    test::MessageBoxCatcher catcher;
    QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_EQ(catcher.Count(), 1);
    EXPECT_EQ(catcher.Text(), "No row shows \"check failed\".");
    EXPECT_EQ(catcher.Icon(), QMessageBox::Warning);
    EXPECT_EQ(server.Lookups().size(), 3u);
    // Background threads have to end while dlg and the server still exist, so the test waits
    // before both go out of scope.
    ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(30)));
}

TEST(StartButton, OnAnEmptyListAsksForAListInAWarningBox) {
    ServiceAndLookup server;
    Settings settings;
    settings.serviceHost = server.HostPort();
    settings.safeBrowsingHost = server.HostPort();
    settings.caFile = test::GetTestPki().caFile;
    CBrindlemarkDlg dlg(settings);
    InitMainWindow(dlg);
    dlg.show();
    ASSERT_TRUE(test::WaitUntil([&] { return dlg.GetButton(Button::Start)->isEnabled(); }));
    test::MessageBoxCatcher catcher;
    QTest::mouseClick(dlg.GetButton(Button::Start), Qt::LeftButton);
    EXPECT_EQ(catcher.Count(), 1);
    EXPECT_EQ(catcher.Text(), "Please load a URL list first.");
    EXPECT_EQ(catcher.Icon(), QMessageBox::Warning);
    EXPECT_FALSE(dlg.State().IsRunActive());
    // Preparation has talked to the server by now, but no lookup has gone out.
    EXPECT_TRUE(server.Lookups().empty());
    ASSERT_TRUE(dlg.State().WaitForThreads(std::chrono::seconds(30)));
}

} // namespace
} // namespace tarnwick
