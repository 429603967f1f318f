#include "app/window/brindlemark_dlg.h"
#include "check/run_control.h"
#include "https_test_server.h"
#include "net/http_request.h"
#include "qt_wait.h"
#include "res/resource_ids.h"
#include "test_pki.h"

#include <QTemporaryDir>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace tarnwick {
namespace {

using test::WaitUntil;

// A Safe Browsing stand-in that records how many entries each request held,
// answers "{}" (or a failure status), and can hold requests until released.
class GatedLookupServer {
public:
    GatedLookupServer() {
        m_https.Server().Post(
            "/v4/threatMatches:find", [this](const httplib::Request& req, httplib::Response& res) {
                int entries = 0;
                for (size_t at = req.body.find("{\"url\":"); at != std::string::npos;
                     at = req.body.find("{\"url\":", at + 1)) {
                    ++entries;
                }
                std::unique_lock lock(m_mutex);
                m_entries.push_back(entries);
                m_keys.push_back(req.get_param_value("key"));
                m_changed.notify_all();
                m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_holding; });
                res.status = m_status;
                res.set_content("{}", "application/json");
            });
        m_https.Start();
    }
    ~GatedLookupServer() { Release(); }
    int Port() const { return m_https.Port(); }
    void Hold() {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void Release() {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    void FailWith(int status) {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }
    std::vector<int> Entries() {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> Keys() {
        std::lock_guard lock(m_mutex);
        return m_keys;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    int m_status = 200;
    std::vector<int> m_entries;
    std::vector<std::string> m_keys;
    // Last, so it stops (and its handlers end) before the gate above goes away.
    test::HttpsTestServer m_https;
};

class RunControl : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        OpenDefaultInternetHandle(options);
    }
    void SetUp() override {
        ASSERT_TRUE(m_base.isValid());
        Settings settings;
        settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(m_server.Port());
        settings.resultBaseFolder = m_base.path().toStdString() + "/";
        m_dlg = std::make_unique<CBrindlemarkDlg>(settings);
        m_dlg->m_strRequestFormat = "{\"threatEntries\":[#url_list#]}";
        m_dlg->m_strLookupKey = "test-key";
        m_dlg->EnableButton(res::kButtonStart, true);
    }
    void TearDown() override {
        m_server.Release();
        EXPECT_TRUE(m_dlg->WaitForThreads(std::chrono::seconds(30)));
    }
    void AddRows(int count) {
        const int first = m_dlg->GetRowCount();
        for (int i = 0; i < count; ++i) {
            m_dlg->AddRow(first + i, "http://h" + std::to_string(first + i) + ".example/");
        }
    }
    bool WaitForEnd() { return m_dlg->WaitForThreads(std::chrono::seconds(30)); }
    std::string Pane(int pane) const { return m_dlg->StatusText(pane); }
    std::string GoodFile() const {
        std::ifstream in(m_dlg->m_strResultFolder + "good.txt", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    GatedLookupServer m_server;
    QTemporaryDir m_base;
    std::unique_ptr<CBrindlemarkDlg> m_dlg;
};

TEST_F(RunControl, OneRowRunsToFinished) {
    AddRows(1);
    OnStart(*m_dlg);
    EXPECT_EQ(Pane(2), "total:1");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Pane(0), "Finished");
    EXPECT_EQ(Pane(1), "0 thread(s)");
    EXPECT_EQ(Pane(2), "total:1  checked:1  red:0");
    EXPECT_EQ(m_dlg->GetRowStatus(0), "good");
    EXPECT_TRUE(m_dlg->IsButtonEnabled(res::kButtonStart));
    EXPECT_FALSE(m_dlg->IsButtonEnabled(res::kButtonStop));
    EXPECT_EQ(m_server.Keys(), std::vector<std::string>{"test-key"});
    EXPECT_EQ(GoodFile(), "http://h0.example/\r\n");
}

TEST_F(RunControl, RowsAreSentInBatchesOfAtMost500) {
    struct Case {
        int rows;
        std::vector<int> batches;
    } const cases[] = {{500, {500}}, {501, {500, 1}}, {1000, {500, 500}}};
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        m_dlg->ClearRows();
        AddRows(c.rows);
        OnStart(*m_dlg);
        ASSERT_TRUE(WaitForEnd());
        const std::vector<int> all = m_server.Entries();
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(seen), all.end()), c.batches);
        seen = all.size();
        EXPECT_EQ(Pane(0), "Finished");
        EXPECT_EQ(Pane(2), "total:" + std::to_string(c.rows) +
                               "  checked:" + std::to_string(c.rows) + "  red:0");
    }
}

TEST_F(RunControl, FailedBatchIsCountedAndShowsCheckFailed) {
    m_server.FailWith(503);
    AddRows(3);
    OnStart(*m_dlg);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Pane(0), "Finished");
    EXPECT_EQ(Pane(2), "total:3  checked:3  red:0");
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_dlg->GetRowStatus(row), "check failed");
    }
    EXPECT_FALSE(std::filesystem::exists(m_dlg->m_strResultFolder + "good.txt"));
}

TEST_F(RunControl, StopBeforeTheFirstBatchSendsNothing) {
    AddRows(10);
    {
        // The worker waits at its start-up step until Stop has been pressed.
        std::lock_guard hold(m_dlg->m_csThreads);
        OnStart(*m_dlg);
        OnStop(*m_dlg);
    }
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(m_server.Entries().empty());
    EXPECT_EQ(Pane(0), "Stopped");
    EXPECT_EQ(Pane(2), "total:10");
    EXPECT_EQ(m_dlg->GetRowStatus(0), "");
}

TEST_F(RunControl, StopDuringTheLastBatchStillFinishes) {
    AddRows(2);
    m_server.Hold();
    OnStart(*m_dlg);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Entries().size() == 1; }));
    EXPECT_EQ(Pane(0), "Running...");
    EXPECT_EQ(Pane(1), "1 thread(s)");
    EXPECT_FALSE(m_dlg->IsButtonEnabled(res::kButtonStart));
    EXPECT_EQ(m_dlg->GetRowStatus(1), "checking...");
    OnStop(*m_dlg);
    EXPECT_EQ(Pane(0), "stopping...");
    EXPECT_FALSE(m_dlg->IsButtonEnabled(res::kButtonStop));
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Pane(0), "Finished");
    EXPECT_EQ(Pane(2), "total:2  checked:2  red:0");
}

TEST_F(RunControl, StopWithRowsLeftThenStartBeginsAgainAtRowZero) {
    AddRows(1200);
    m_server.Hold();
    OnStart(*m_dlg);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Entries().size() == 1; }));
    OnStop(*m_dlg);
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Pane(0), "Stopped");
    EXPECT_EQ(Pane(2), "total:1200  checked:500  red:0");
    EXPECT_EQ(m_dlg->GetRowStatus(499), "good");
    EXPECT_EQ(m_dlg->GetRowStatus(500), "");

    OnStart(*m_dlg);
    EXPECT_EQ(Pane(2), "total:1200");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_server.Entries(), (std::vector<int>{500, 500, 500, 200}));
    EXPECT_EQ(Pane(0), "Finished");
    EXPECT_EQ(Pane(2), "total:1200  checked:1200  red:0");
}

TEST_F(RunControl, RowsAddedDuringARunAreTakenByIt) {
    AddRows(500);
    m_server.Hold();
    OnStart(*m_dlg);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Entries().size() == 1; }));
    AddRows(3);
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_server.Entries(), (std::vector<int>{500, 3}));
    EXPECT_EQ(m_dlg->GetRowStatus(502), "good");
    // The total is the count at Start; the checked count includes the new rows.
    EXPECT_EQ(Pane(2), "total:500  checked:503  red:0");
}

TEST_F(RunControl, StartIsIgnoredWhileARunIsActive) {
    AddRows(2);
    m_server.Hold();
    OnStart(*m_dlg);
    ASSERT_TRUE(WaitUntil([&] { return m_server.Entries().size() == 1; }));
    OnStart(*m_dlg); // a second press while the first run is out changes nothing
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_server.Entries().size(), 1u);
    EXPECT_EQ(Pane(2), "total:2  checked:2  red:0");
}

TEST_F(RunControl, StartOnAnEmptyListAsksForAListAndChangesNothing) {
    test::MessageBoxCatcher catcher;
    OnStart(*m_dlg);
    EXPECT_EQ(catcher.Count(), 1);
    EXPECT_EQ(catcher.Text(), "Please load email list.");
    EXPECT_EQ(catcher.Icon(), QMessageBox::Warning);
    EXPECT_EQ(Pane(2), "");
    EXPECT_TRUE(m_dlg->WaitForThreads(std::chrono::milliseconds(0)));
    EXPECT_TRUE(m_server.Entries().empty());
}

} // namespace
} // namespace tarnwick
