/*
 * Runs whole checks from start to end against a local HTTPS server and compares what the rows,
 * status panes, result files and requests show. The fixture points an AppState at that server,
 * which records each request before its answer is chosen, so a test can act while a batch is still
 * out. A test scripts or holds the server, adds rows, starts the run and waits for its threads.
 * The workers run on their own threads, so final results are read only after that wait.
 */
#include "check/run_control.h"
#include "core/app_state.h"
#include "https_test_server.h"
#include "net/http_request.h"
#include "pane_recorder.h"
#include "test_files.h"
#include "test_pki.h"
#include "v4_lookup_fixture.h"
#include "wait_until.h"

#include <QTemporaryDir>
#include <algorithm>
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

using test::WaitFor;

// One scripted answer of the stand-in below.
struct ScriptedReply {
    // Not explicit and with defaults, so a script can be written as bare braces: {503} is a 503
    // with body "{}", no Retry-After and no delay.
    ScriptedReply(int status = 200, std::string body = "{}", std::string retryAfter = "",
                  std::chrono::milliseconds delay = {})
        : status(status), body(std::move(body)), retryAfter(std::move(retryAfter)), delay(delay) {}
    int status;
    std::string body;
    std::string retryAfter;          // a Retry-After header when not empty
    std::chrono::milliseconds delay; // before the reply goes out
};

// A Safe Browsing stand-in that records how many entries each request held,
// answers "{}" (or a failure status, or scripted replies in turn), and can hold
// requests until released.
class GatedLookupServer {
public:
    // The handler records the request first, then waits at the gate, and only then picks its
    // reply. Because of that order a test can see that a batch is out while it is held, and a
    // script set during the hold still applies to the held request.
    GatedLookupServer() {
        m_https.Server().Post(
            "/v4/threatMatches:find", [this](const httplib::Request& req, httplib::Response& res) {
                int entries = 0;
                // Counts entries by their exact opening text, so a body that wrote its entries
                // with other spacing would count as 0.
                for (size_t at = req.body.find("{\"url\":"); at != std::string::npos;
                     at = req.body.find("{\"url\":", at + 1)) {
                    ++entries;
                }
                std::unique_lock lock(m_mutex);
                m_entries.push_back(entries);
                m_arrivals.push_back(std::chrono::steady_clock::now());
                for (std::string& url : test::UrlsInV4Body(req.body)) {
                    m_urls.push_back(std::move(url));
                }
                m_keys.push_back(req.get_param_value("key"));
                m_changed.notify_all();
                // Waiting gives the mutex up, so other requests and the getters go on while this
                // one is held. After 30 seconds the request is answered even if nobody released
                // it, so a forgotten Release cannot block the server for good.
                m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return !m_holding; });
                ScriptedReply reply{m_status, "{}", ""};
                if (!m_script.empty()) {
                    // Replies go out in the order requests pass the gate. With several workers
                    // that fixes how many requests get each reply, but not which batch does.
                    reply = m_script.front();
                    m_script.erase(m_script.begin());
                }
                // Noted before the reply leaves, so a client's own wait, which starts when it
                // reads the reply, begins no earlier than this time.
                if (reply.status == 429) {
                    m_limitedAt = std::chrono::steady_clock::now();
                }
                // The delay must run without the mutex; otherwise one slow reply would keep other
                // requests from being recorded and answered.
                lock.unlock();
                std::this_thread::sleep_for(reply.delay);
                res.status = reply.status;
                if (!reply.retryAfter.empty()) {
                    res.set_header("Retry-After", reply.retryAfter);
                }
                res.set_content(reply.body, "application/json");
            });
        m_https.Start();
    }
    // Members are destroyed after this body runs, the server first. A handler still at the gate
    // would keep that server from stopping until its 30 seconds were over.
    ~GatedLookupServer() { Release(); }
    int Port() const { return m_https.Port(); }
    void Hold() {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    // Wakes all waiting handlers, since several workers may have requests at the gate. The gate
    // then stays open for later requests until the next Hold.
    void Release() {
        std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }
    // Lasts until changed, unlike a script: every request that finds the script empty gets this
    // status.
    void FailWith(int status) {
        std::lock_guard lock(m_mutex);
        m_status = status;
    }
    // The next requests get these replies in turn; later ones the usual answer.
    void Script(std::vector<ScriptedReply> replies) {
        // Replaces replies left over from an earlier script rather than adding to them.
        std::lock_guard lock(m_mutex);
        m_script = std::move(replies);
    }
    // Like the other getters, gives a copy made under the mutex, so a test can look through it
    // while handlers add more.
    std::vector<int> Entries() {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::vector<std::string> Keys() {
        std::lock_guard lock(m_mutex);
        return m_keys;
    }
    std::vector<std::string> Urls() {
        std::lock_guard lock(m_mutex);
        return m_urls;
    }
    std::vector<std::chrono::steady_clock::time_point> Arrivals() {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }
    // When the last 429 was given.
    std::chrono::steady_clock::time_point LimitedAt() {
        std::lock_guard lock(m_mutex);
        return m_limitedAt;
    }

private:
    // Guards the fields below up to the server itself; handlers run on the server's threads while
    // tests read and set from their own.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    int m_status = 200;
    std::vector<ScriptedReply> m_script;
    // Entries, keys and arrivals get one element per request, in the same order. The URLs of all
    // requests stand in one flat list, so they cannot be matched to a request by index.
    std::vector<int> m_entries;
    std::vector<std::string> m_keys;
    std::vector<std::string> m_urls;
    std::vector<std::chrono::steady_clock::time_point> m_arrivals;
    std::chrono::steady_clock::time_point m_limitedAt{};
    // Last, so it stops (and its handlers end) before the gate above goes away.
    test::HttpsTestServer m_https;
};

// Each test gets a fresh server, result folder and state. Tests change the state's setup before
// they start a run.
class RunControl : public ::testing::Test {
protected:
    // Runs once, ahead of the first test, because the test PKI's CA file has to be in the default
    // handle before any request goes to the local HTTPS server.
    static void SetUpTestSuite() {
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        OpenDefaultInternetHandle(options);
    }
    void SetUp() override {
        ASSERT_TRUE(m_base.isValid());
        Settings settings;
        // The server was started by its constructor, so its port is already known here.
        settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(m_server.Port());
        settings.resultBaseFolder = m_base.path().toStdString() + "/";
        // Retries in milliseconds, so the tests do not wait out real back-offs.
        settings.check.firstRetryDelay = std::chrono::milliseconds(10);
        settings.check.maxRetryDelay = std::chrono::milliseconds(40);
        m_state = std::make_unique<AppState>(settings);
        m_state->SetObserver(&m_panes);
        // One worker by default, so batches go out one after another and tests can compare the
        // request sizes in order. Tests of parallel work set more.
        SetWorkers(1);
        m_state->EnableButton(Button::Start, true);
    }
    // The gate is opened first so that no worker waits on a held answer. The threads must then be
    // gone before the members they use are destroyed.
    void TearDown() override {
        m_server.Release();
        EXPECT_TRUE(m_state->WaitForThreads(std::chrono::seconds(30)));
    }
    // Numbers go on from the rows already there, so added URLs never repeat: after 500 rows, three
    // more are h500 to h502. After ClearRows they begin again at h0.
    void AddRows(int count) {
        const int first = m_state->GetRowCount();
        for (int i = 0; i < count; ++i) {
            m_state->AddRow(first + i, "http://h" + std::to_string(first + i) + ".example/");
        }
    }
    // Replaces the whole lookup setup, not just the worker count. The batch's entries take the
    // place of #url_list# in the body, and the key arrives as the request's "key" parameter.
    void SetWorkers(int workers) {
        LookupSetup setup;
        setup.m_strRequestFormat = "{\"threatEntries\":[#url_list#]}";
        setup.m_strLookupKey = "test-key";
        setup.m_nCheckThreads = workers;
        m_state->SetLookupSetup(setup);
    }
    // False means the threads were still running after 30 seconds; tests assert on it, since
    // anything read after that could still change.
    bool WaitForEnd() { return m_state->WaitForThreads(std::chrono::seconds(30)); }
    std::string PaneText(Pane pane) const { return m_state->StatusText(pane); }
    // Read as binary so that the "\r\n" line ends stay visible. A missing file gives an empty
    // string here, so a test that cares about the difference has to ask the file system.
    std::string GoodFile() const {
        std::ifstream in(m_state->ResultFolder() + "good.txt", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // For texts that show only for a moment, such as a retry wait, and are gone when the run has
    // ended.
    std::vector<std::string> Pane0History() const { return m_panes.History(Pane::State); }

    // The state is declared last and so destroyed first, while the observer it points to and the
    // server it talks to still exist.
    test::PaneRecorder m_panes;
    GatedLookupServer m_server;
    QTemporaryDir m_base;
    std::unique_ptr<AppState> m_state;
};

TEST_F(RunControl, OneRowRunsToFinished) {
    AddRows(1);
    OnStart(*m_state);
    EXPECT_EQ(PaneText(Pane::Summary), "total:1");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(PaneText(Pane::State), "Finished");
    EXPECT_EQ(PaneText(Pane::Threads), "idle");
    EXPECT_EQ(PaneText(Pane::Summary), "total:1  checked:1  red:0");
    EXPECT_EQ(m_state->GetRowStatus(0), "good");
    EXPECT_TRUE(m_state->IsButtonEnabled(Button::Start));
    EXPECT_FALSE(m_state->IsButtonEnabled(Button::Stop));
    EXPECT_EQ(m_server.Keys(), std::vector<std::string>{"test-key"});
    EXPECT_EQ(GoodFile(), "http://h0.example/\r\n");
}

// When the window reads "Finished" the result folder is whole: the run header already
// holds the run's end (it is written before the end shows, not after).
TEST_F(RunControl, TheRunHeaderIsCompleteWhenTheEndShows) {
    // Reads the folder from inside the callback that sets "Finished". Reading it after WaitForEnd
    // would also pass if the header were completed a little later.
    class HeaderAtTheEnd final : public StateObserver {
    public:
        explicit HeaderAtTheEnd(const AppState& state) : m_state(state) {}
        void StateChanged() override {}
        void StatusTextSet(Pane pane, const std::string& text) override {
            if (pane != Pane::State || text != "Finished") {
                return;
            }
            std::string headers;
            // The file name goes in along with the content, so a header still under a temporary
            // ".tmp" name would show up in the check below.
            for (const auto& entry : std::filesystem::directory_iterator(m_state.ResultFolder())) {
                if (entry.path().filename().string().starts_with("run-")) {
                    headers += entry.path().filename().string() + ":\n" +
                               test::ReadFileBytes(entry.path().string());
                }
            }
            // The callback can come on a worker thread while the test thread asks for the text.
            // The files are read before the lock is taken, so it is held just for the assignment.
            std::lock_guard lock(m_mutex);
            m_headers = headers;
        }
        std::string Headers() {
            std::lock_guard lock(m_mutex);
            return m_headers;
        }

    private:
        const AppState& m_state;
        std::mutex m_mutex;
        std::string m_headers;
    } atTheEnd(*m_state);
    AddRows(2);
    m_state->SetObserver(&atTheEnd);
    OnStart(*m_state);
    ASSERT_TRUE(WaitForEnd());
    // The local observer ends with this test body, but the state lives on through TearDown, so the
    // fixture's observer has to be put back.
    m_state->SetObserver(&m_panes);
    const std::string headers = atTheEnd.Headers();
    EXPECT_EQ(headers.find(".tmp"), std::string::npos) << headers;
    EXPECT_NE(headers.find("\nchecked in this run: 2\nrows good: 2\n"), std::string::npos)
        << headers;
    EXPECT_EQ(headers.find("not yet"), std::string::npos) << headers;
}

TEST_F(RunControl, RowsAreSentInBatchesOfAtMost500) {
    struct Case {
        int rows;
        std::vector<int> batches;
    } const cases[] = {{500, {500}}, {501, {500, 1}}, {1000, {500, 500}}};
    // The server keeps the requests of all cases, so this marks where the current case's begin.
    // For 501 rows, after the single request of the first case, the elements from index 1 on must
    // be 500 and 1.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        m_state->ClearRows();
        AddRows(c.rows);
        OnStart(*m_state);
        ASSERT_TRUE(WaitForEnd());
        const std::vector<int> all = m_server.Entries();
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(seen), all.end()), c.batches);
        seen = all.size();
        EXPECT_EQ(PaneText(Pane::State), "Finished");
        EXPECT_EQ(PaneText(Pane::Summary), "total:" + std::to_string(c.rows) +
                                               "  checked:" + std::to_string(c.rows) + "  red:0");
    }
}

TEST_F(RunControl, FailedBatchIsTriedFourTimesThenCountedWithItsReason) {
    m_server.FailWith(503);
    AddRows(3);
    OnStart(*m_state);
    ASSERT_TRUE(WaitForEnd());
    // One first attempt and three retries. The rows then count as checked although they got no
    // verdict, which is why the summary reads checked:3.
    EXPECT_EQ(m_server.Entries().size(), 4u);
    EXPECT_EQ(PaneText(Pane::State), "Finished");
    EXPECT_EQ(PaneText(Pane::Summary), "total:3  checked:3  red:0");
    EXPECT_EQ(PaneText(Pane::Detail), "failed: 3 (HTTP 503)");
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_state->GetRowStatus(row), "check failed");
        EXPECT_EQ(m_state->GetRowFailure(row), "HTTP 503");
    }
    // The file must not exist at all, not merely be empty: no row was good.
    EXPECT_FALSE(std::filesystem::exists(m_state->ResultFolder() + "good.txt"));
}

TEST_F(RunControl, TransientFailuresAreRetriedUntilAnAnswerJudgesTheBatch) {
    // The request count takes in the first attempt, so 4 means three retries, the most a batch
    // gets. A script shorter than that falls through to the usual 200 with "{}", which judges the
    // rows good.
    struct Case {
        const char* name;
        std::vector<ScriptedReply> script;
        size_t requests;
        std::string verdict;
        std::string failure;
    } const cases[] = {
        {"429 then good", {{429, "{}", ""}}, 2, "good", ""},
        {"500, 502, 504 then good", {{500}, {502}, {504}}, 4, "good", ""},
        {"four 503s", {{503}, {503}, {503}, {503}}, 4, "check failed", "HTTP 503"},
        {"401 is not retried", {{401}}, 1, "check failed", "HTTP 401"},
        {"an invalid answer is retried", {{200, "<html></html>"}}, 2, "good", ""},
        {"a 206 is not an answer", {{206, "{}"}}, 2, "good", ""},
        {"invalid answers until the attempts run out",
         {{200, R"({"data":{}})"}, {200, "{"}, {200, R"({"matches":[],"matches":[]})"}, {204}},
         4,
         "check failed",
         "HTTP 204 is not a lookup answer"},
        // An entry that names no row sent would come back the same: not asked again.
        {"an entry for a URL not asked fails the batch",
         {{200,
           R"({"matches":[{"threatType":"MALWARE","threat":{"url":"http://elsewhere.example/"}}]})"}},
         1,
         "check failed",
         "answer lists a URL that was not asked: http://elsewhere.example/"},
        {"Google's message is kept",
         {{429,
           R"({"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}})"},
          {429,
           R"({"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}})"},
          {429,
           R"({"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}})"},
          {429,
           R"({"error":{"code":429,"message":"Quota exceeded.","status":"RESOURCE_EXHAUSTED"}})"}},
         4,
         "check failed",
         "HTTP 429: Quota exceeded."},
    };
    // Both rows of a case travel in one batch, so row 1 shows what the whole batch got. When
    // attempts fail for different reasons the last one is kept: the invalid answers end with the
    // 204 and report that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = m_server.Entries().size();
        m_server.Script(c.script);
        m_state->ClearRows();
        AddRows(2);
        OnStart(*m_state);
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(m_server.Entries().size() - before, c.requests);
        EXPECT_EQ(m_state->GetRowStatus(1), c.verdict);
        EXPECT_EQ(m_state->GetRowFailure(1), c.failure);
        // A case without a failure expects an empty pane, so text left by the case before it would
        // be caught.
        EXPECT_EQ(PaneText(Pane::Detail), c.failure.empty() ? "" : "failed: 2 (" + c.failure + ")");
    }
}

TEST_F(RunControl, RetryAfterIsHonouredAndShownWhileWaiting) {
    // The wait of one second is far above the 40 ms set as the longest retry delay in SetUp, so
    // this also shows that the limit does not shorten what the server asks for. The 950 ms below
    // leave a little room for timers.
    m_server.Script({{429, "{}", "1"}});
    AddRows(1);
    const auto start = std::chrono::steady_clock::now();
    OnStart(*m_state);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(m_state->GetRowStatus(0), "good");
    const std::vector<std::string> history = Pane0History();
    EXPECT_NE(std::find(history.begin(), history.end(), "waiting 1 s (HTTP 429)..."),
              history.end());
    EXPECT_EQ(PaneText(Pane::State), "Finished");
}

TEST_F(RunControl, StopEndsARetryWaitAtOnce) {
    // 100 seconds is longer than WaitForEnd allows, so the test cannot pass by waiting the delay
    // out.
    m_server.Script({{429, "{}", "100"}});
    AddRows(1);
    OnStart(*m_state);
    // Stop has to come during the retry wait; pressed earlier it would end the transfer instead,
    // which is another case.
    ASSERT_TRUE(WaitFor([&] { return PaneText(Pane::State).starts_with("waiting"); }));
    const auto pressed = std::chrono::steady_clock::now();
    OnStop(*m_state);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
    // No count of unchecked rows follows, since the only row was already counted as failed. It
    // keeps the reason of its last attempt, HTTP 429, rather than "stopped".
    EXPECT_EQ(PaneText(Pane::State), "Stopped");
    EXPECT_EQ(m_state->GetRowStatus(0), "check failed");
    EXPECT_EQ(m_state->GetRowFailure(0), "HTTP 429");
}

TEST_F(RunControl, ABadKeyStopsTheRunAfterItsBatch) {
    const std::string badKey =
        R"({"error":{"code":400,"message":"API key not valid. Please pass a )"
        R"(valid API key.","status":"INVALID_ARGUMENT"}})";
    const std::string reason = "HTTP 400: API key not valid. Please pass a valid API key.";
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string end;
    } const cases[] = {
        {"invalid key", {400, badKey, ""}, "Stopped: 700 rows not checked (" + reason + ")"},
        {"refused", {403, "{}", ""}, "Stopped: 700 rows not checked (HTTP 403)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = m_server.Entries().size();
        m_server.Script({c.reply});
        m_state->ClearRows();
        // 1200 rows make batches of 500, 500 and 200. The first is refused, so rows 0 to 499 fail
        // and the other 700 are never sent.
        AddRows(1200);
        OnStart(*m_state);
        ASSERT_TRUE(WaitForEnd());
        // A single request shows both that the batch was not retried and that no later batch went
        // out.
        EXPECT_EQ(m_server.Entries().size() - before, 1u);
        EXPECT_EQ(PaneText(Pane::State), c.end);
        EXPECT_EQ(m_state->GetRowStatus(499), "check failed");
        EXPECT_EQ(m_state->GetRowStatus(500), "");
        EXPECT_EQ(PaneText(Pane::Summary), "total:1200  checked:500  red:0");
    }
}

TEST_F(RunControl, ThreeBatchesFailedInARowStopTheRun) {
    m_server.FailWith(503);
    // Four batches of 500. The third failure ends the run, so 1500 rows are failed and the last
    // 500 stay without a status; 1499 and 1500 are the rows on either side of that border.
    AddRows(2000);
    OnStart(*m_state);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_server.Entries().size(), 12u); // three batches, four attempts each
    EXPECT_EQ(PaneText(Pane::State), "Stopped: 500 rows not checked (HTTP 503)");
    EXPECT_EQ(m_state->GetRowStatus(1499), "check failed");
    EXPECT_EQ(m_state->GetRowStatus(1500), "");
    EXPECT_EQ(PaneText(Pane::Detail), "failed: 1500 (HTTP 503)");
}

TEST_F(RunControl, AnswerForAReplacedListJudgesNothing) {
    AddRows(3);
    m_server.Hold();
    OnStart(*m_state);
    // The request is recorded before it waits at the gate, so from here on the batch is known to
    // be out and its answer held back.
    ASSERT_TRUE(WaitFor([&] { return m_server.Entries().size() == 1; }));
    // The list is replaced while its batch is out; the answer names a URL of both lists.
    m_state->ClearRows();
    AddRows(3);
    m_server.Script(
        {{200, R"({"matches":[{"threatType":"MALWARE","threat":{"url":"http://h5.example/"}}]})",
          ""}});
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_state->GetRowStatus(row), "") << row;
    }
    EXPECT_TRUE(test::ReadFolderFiles(m_state->ResultFolder()).empty());
    // The count is that of the new list: its three rows were never sent, and the run does not go
    // on to them.
    EXPECT_EQ(PaneText(Pane::State), "Stopped: 3 rows not checked");
    EXPECT_EQ(PaneText(Pane::Summary), "total:3");
}

TEST_F(RunControl, StopBeforeTheFirstBatchSendsNothing) {
    AddRows(10);
    m_state->SetRowStatus(3, "MALWARE"); // from an earlier run: a new run clears it
    // The worker is held at its start-up step, where it says "Running...", until Stop
    // has been pressed.
    class HoldAtRunning final : public StateObserver {
    public:
        void StateChanged() override {}
        void StatusTextSet(Pane pane, const std::string& text) override {
            // Other texts must pass at once. Stop sets "stopping..." from the test thread, which
            // could otherwise block here before it reached Release.
            if (pane != Pane::State || text != "Running...") {
                return;
            }
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            // Blocks the worker inside the callback. The flag keeps this right in either order: if
            // Release came first, the wait returns at once.
            m_changed.wait(lock, [this] { return m_released; });
        }
        void WaitUntilHeld() {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_held; });
        }
        void Release() {
            std::lock_guard lock(m_mutex);
            m_released = true;
            m_changed.notify_all();
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_held = false;
        bool m_released = false;
    } hold;
    m_state->SetObserver(&hold);
    OnStart(*m_state);
    // Without this wait Stop could be pressed before the worker was at its start-up step, and the
    // test would not fix which moment it covers.
    hold.WaitUntilHeld();
    OnStop(*m_state);
    hold.Release();
    ASSERT_TRUE(WaitForEnd());
    m_state->SetObserver(&m_panes);
    EXPECT_TRUE(m_server.Entries().empty());
    EXPECT_EQ(PaneText(Pane::State), "Stopped: 10 rows not checked");
    EXPECT_EQ(PaneText(Pane::Summary), "total:10");
    EXPECT_EQ(m_state->GetRowStatus(0), "");
    EXPECT_EQ(m_state->GetRowStatus(3), "");
}

TEST_F(RunControl, ParallelWorkersJudgeEveryRowOnce) {
    SetWorkers(4);
    // Ten full batches and one of 210, shared by four workers.
    AddRows(5210);
    OnStart(*m_state);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(PaneText(Pane::State), "Finished");
    EXPECT_EQ(PaneText(Pane::Threads), "idle");
    EXPECT_EQ(PaneText(Pane::Summary), "total:5210  checked:5210  red:0");
    std::vector<std::string> sent = m_server.Urls();
    // Batches arrive in no fixed order, so both lists are sorted as text before they are compared.
    // Equal sorted lists rule out a missing URL as well as one sent twice.
    std::sort(sent.begin(), sent.end());
    std::vector<std::string> expected;
    std::string lines;
    for (int i = 0; i < 5210; ++i) {
        expected.push_back("http://h" + std::to_string(i) + ".example/");
        EXPECT_EQ(m_state->GetRowStatus(i), "good") << i;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sent, expected);
    // Every line whole and each URL once, in whatever order the batches finished.
    std::istringstream file(GoodFile());
    std::vector<std::string> written;
    for (std::string line; std::getline(file, line);) {
        // getline cuts at "\n" and leaves the "\r", so a line without it was not written whole.
        ASSERT_TRUE(line.ends_with("\r")) << line;
        written.push_back(line.substr(0, line.size() - 1));
    }
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, expected);
}

TEST_F(RunControl, A429MakesEveryWorkerWait) {
    SetWorkers(4);
    // The first round: one 429 asking for a second, three answers that come later, so
    // that their workers look for the next batch while the wait is on.
    const std::chrono::milliseconds later(300);
    // The three slower answers come after 300 ms, when about 700 ms of the one-second wait are
    // left. Workers that ignored the shared wait would send their next batch then.
    m_server.Script(
        {{429, "{}", "1"}, {200, "{}", "", later}, {200, "{}", "", later}, {200, "{}", "", later}});
    AddRows(4000); // eight batches
    OnStart(*m_state);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(PaneText(Pane::State), "Finished");
    EXPECT_EQ(PaneText(Pane::Summary), "total:4000  checked:4000  red:0");
    const auto arrivals = m_server.Arrivals();
    // Eight batches and one repeat of the batch that got the 429.
    ASSERT_EQ(arrivals.size(), 9u);
    // The first four arrivals are the opening round, sent before the wait was on. The five from
    // index 4 on must come after it; 900 ms instead of 1000 leaves room for timers.
    for (size_t i = 4; i < arrivals.size(); ++i) {
        EXPECT_GE(arrivals[i] - m_server.LimitedAt(), std::chrono::milliseconds(900)) << i;
    }
}

TEST_F(RunControl, CheckFailedAgainSendsOnlyTheFailedRows) {
    AddRows(600);
    m_server.Script({{200}, {400}}); // the second batch fails and is not retried
    OnStart(*m_state);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_state->GetRowStatus(499), "good");
    EXPECT_EQ(m_state->GetRowStatus(500), "check failed");
    EXPECT_EQ(PaneText(Pane::Detail), "failed: 100 (HTTP 400)");

    // The counts go on from what the rows show: pane 2 reads the whole list's.
    OnCheckFailedAgain(*m_state);
    EXPECT_EQ(PaneText(Pane::Summary), "total:600  checked:500  red:0");
    ASSERT_TRUE(WaitForEnd());
    // The first run sent 500 and 100; the third request holds just the 100 rows that had failed.
    EXPECT_EQ(m_server.Entries(), (std::vector<int>{500, 100, 100}));
    EXPECT_EQ(PaneText(Pane::State), "Finished");
    EXPECT_EQ(PaneText(Pane::Summary), "total:600  checked:600  red:0");
    EXPECT_EQ(PaneText(Pane::Detail), "");
    EXPECT_EQ(m_state->GetRowStatus(0), "good");
    EXPECT_EQ(m_state->GetRowStatus(599), "good");
    // Rows 0 to 499 come from the first run and 500 to 599 from the second, so the second run must
    // leave the earlier lines in place and add its own after them.
    std::string expected;
    for (int i = 0; i < 600; ++i) {
        expected += "http://h" + std::to_string(i) + ".example/\r\n";
    }
    EXPECT_EQ(GoodFile(), expected); // no row written twice

    // Nothing left to check again: the user is told, and nothing is sent.
    EXPECT_EQ(OnCheckFailedAgain(*m_state), "No row shows \"check failed\".");
    EXPECT_EQ(m_server.Entries().size(), 3u);
}

TEST_F(RunControl, StopEndsATransferUnderWayWithinASecond) {
    AddRows(2);
    m_server.Hold(); // the answer never comes while the test waits
    OnStart(*m_state);
    ASSERT_TRUE(WaitFor([&] { return m_server.Entries().size() == 1; }));
    EXPECT_EQ(PaneText(Pane::State), "Running...");
    EXPECT_EQ(PaneText(Pane::Threads), "1 thread");
    EXPECT_FALSE(m_state->IsButtonEnabled(Button::Start));
    EXPECT_EQ(m_state->GetRowStatus(1), "checking...");
    const auto pressed = std::chrono::steady_clock::now();
    OnStop(*m_state);
    EXPECT_EQ(PaneText(Pane::State), "stopping...");
    EXPECT_FALSE(m_state->IsButtonEnabled(Button::Stop));
    // The gate stays closed for up to 30 seconds, so the threads can end this soon only if Stop
    // breaks off the transfer itself.
    ASSERT_TRUE(m_state->WaitForThreads(std::chrono::seconds(3)));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(1500));
    EXPECT_EQ(PaneText(Pane::State), "Stopped");
    // The rows whose transfer was broken off count as checked and get "stopped" as their reason;
    // no rows are left over, so the state pane gives no count.
    EXPECT_EQ(PaneText(Pane::Summary), "total:2  checked:2  red:0");
    EXPECT_EQ(m_state->GetRowStatus(1), "check failed");
    EXPECT_EQ(m_state->GetRowFailure(1), "stopped");
}

TEST_F(RunControl, StopWithRowsLeftThenStartBeginsAgainAtRowZero) {
    AddRows(1200);
    m_server.Hold();
    OnStart(*m_state);
    ASSERT_TRUE(WaitFor([&] { return m_server.Entries().size() == 1; }));
    OnStop(*m_state);
    // Also needed for the second run: with the gate still closed its requests would be held too.
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(PaneText(Pane::State), "Stopped: 700 rows not checked");
    EXPECT_EQ(PaneText(Pane::Summary), "total:1200  checked:500  red:0");
    EXPECT_EQ(m_state->GetRowStatus(499), "check failed"); // its transfer was ended by Stop
    EXPECT_EQ(m_state->GetRowStatus(500), "");

    OnStart(*m_state);
    EXPECT_EQ(PaneText(Pane::Summary), "total:1200");
    ASSERT_TRUE(WaitForEnd());
    // The first 500 is the stopped batch. A new start takes the whole list again, so 500, 500 and
    // 200 follow.
    EXPECT_EQ(m_server.Entries(), (std::vector<int>{500, 500, 500, 200}));
    EXPECT_EQ(PaneText(Pane::State), "Finished");
    EXPECT_EQ(PaneText(Pane::Summary), "total:1200  checked:1200  red:0");
}

// After a stop, checking failed rows again also takes the rows never reached, in list
// order, and only the run that leaves no row without a verdict ends "Finished".
TEST_F(RunControl, CheckFailedAgainAfterAStopChecksWhatWasLeft) {
    AddRows(1200);
    m_server.Hold();
    OnStart(*m_state);
    ASSERT_TRUE(WaitFor([&] { return m_server.Entries().size() == 1; }));
    OnStop(*m_state);
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    ASSERT_EQ(PaneText(Pane::State), "Stopped: 700 rows not checked");
    EXPECT_TRUE(m_state->TakeUiChanges().rowsLeft); // the button's label says so

    // An empty answer means the run was started; otherwise the text is a message for the user.
    EXPECT_EQ(OnCheckFailedAgain(*m_state), "");
    EXPECT_EQ(PaneText(Pane::Summary), "total:1200  checked:0  red:0");
    ASSERT_TRUE(WaitForEnd());
    // The 500 failed rows and the 700 never reached are batched together as one list of 1200,
    // which gives 500, 500 and 200 after the stopped batch.
    EXPECT_EQ(m_server.Entries(), (std::vector<int>{500, 500, 500, 200}));
    EXPECT_EQ(PaneText(Pane::State), "Finished");
    std::string expected;
    for (int i = 0; i < 1200; ++i) {
        expected += "http://h" + std::to_string(i) + ".example/\r\n";
    }
    EXPECT_EQ(GoodFile(), expected); // every row once, in list order
    EXPECT_FALSE(m_state->TakeUiChanges().rowsLeft);
}

// A URL listed many times is looked up once: every row that holds it takes the verdict,
// and the result files get it once.
TEST_F(RunControl, EachDistinctUrlIsLookedUpOnce) {
    std::vector<std::pair<int, int>> repeats;
    for (int i = 0; i < 1000; ++i) {
        // Row i holds URL number i % 20, so each of the 20 URLs stands in 50 rows. Row 987 has h7
        // and gets its verdict; row 999 has h19 and is good.
        const int first = i % 20;
        m_state->AddRow(i, "http://h" + std::to_string(first) + ".example/");
        if (i >= 20) {
            // A pair is the repeating row and the first row with the same URL. Rows 0 to 19 are
            // the first ones and have no pair.
            repeats.emplace_back(i, first);
        }
    }
    m_state->Rows().SetRepeatedRows(repeats);
    m_server.Script(
        {{200, R"({"matches":[{"threatType":"MALWARE","threat":{"url":"http://h7.example/"}}]})",
          ""}});
    OnStart(*m_state);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_server.Entries(), (std::vector<int>{20}));
    EXPECT_EQ(PaneText(Pane::State), "Finished");
    // One listed URL makes all its 50 rows red, though just 20 entries were sent.
    EXPECT_EQ(PaneText(Pane::Summary), "total:1000  checked:1000  red:50");
    EXPECT_EQ(m_state->GetRowStatus(987), "MALWARE");
    EXPECT_EQ(m_state->GetRowStatus(999), "good");
    std::string expected;
    for (int i = 0; i < 20; ++i) {
        expected += i == 7 ? "" : "http://h" + std::to_string(i) + ".example/\r\n";
    }
    EXPECT_EQ(GoodFile(), expected);
}

TEST_F(RunControl, RowsAddedDuringARunAreTakenByIt) {
    // Exactly one full batch, so the rows added later cannot be part of the request already out
    // and must form one of their own.
    AddRows(500);
    m_server.Hold();
    OnStart(*m_state);
    ASSERT_TRUE(WaitFor([&] { return m_server.Entries().size() == 1; }));
    AddRows(3);
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_server.Entries(), (std::vector<int>{500, 3}));
    EXPECT_EQ(m_state->GetRowStatus(502), "good");
    // The total is the count at Start; the checked count includes the new rows.
    EXPECT_EQ(PaneText(Pane::Summary), "total:500  checked:503  red:0");
}

TEST_F(RunControl, StartIsIgnoredWhileARunIsActive) {
    AddRows(2);
    m_server.Hold();
    OnStart(*m_state);
    ASSERT_TRUE(WaitFor([&] { return m_server.Entries().size() == 1; }));
    // A second press while the first run is out changes nothing and says nothing.
    EXPECT_EQ(OnStart(*m_state), "");
    m_server.Release();
    ASSERT_TRUE(WaitForEnd());
    // A second run would have sent the two rows again, so one request shows that the second press
    // started nothing.
    EXPECT_EQ(m_server.Entries().size(), 1u);
    EXPECT_EQ(PaneText(Pane::Summary), "total:2  checked:2  red:0");
}

TEST_F(RunControl, StartOnAnEmptyListAsksForAListAndChangesNothing) {
    EXPECT_EQ(OnStart(*m_state), "Please load a URL list first.");
    EXPECT_FALSE(m_state->IsRunActive());
    EXPECT_EQ(PaneText(Pane::Summary), "");
    // With no time to wait, this is true only if no thread is running, so a refused start must not
    // have left one behind.
    EXPECT_TRUE(m_state->WaitForThreads(std::chrono::milliseconds(0)));
    EXPECT_TRUE(m_server.Entries().empty());
}

} // namespace
} // namespace tarnwick
