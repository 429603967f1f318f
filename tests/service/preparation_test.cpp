/*
 * Runs the preparation step, which fetches a lookup key and request format over HTTPS, against
 * servers on the local machine and checks the texts shown in the state pane, the stored setup and
 * the Start button. A test starts a server first, since the state needs its port, then builds an
 * AppState with NewState and starts the preparation thread. WaitForThreads joins that thread
 * before results are read, and the pane recorder keeps the texts in order. Retry tests replace the
 * schedule or the wait function in Settings, so no test sits through the real delays.
 */
#include "core/app_state.h"
#include "https_test_server.h"
#include "net/http_request.h"
#include "pane_recorder.h"
#include "server/tarnwick_service/service_server.h"
#include "service/preparation.h"
#include "test_pki.h"
#include "wait_until.h"

#include <atomic>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <thread>

namespace tarnwick {
namespace {

// Goes into the client's settings and, in the test with the real ServiceServer, into the server as
// well, so both sides work with the same positions.
const std::array<int, 10> kPositions = {1, 4, 9, 16, 25, 31, 0, 2, 7, 30};

// An HTTPS server that answers every POST with a fixed text, for answers the
// real service never gives.
class CannedServer : public test::HttpsTestServer {
public:
    explicit CannedServer(std::string answer,
                          std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        // The handler runs after the constructor has returned, so it holds its own copies of the
        // text and the delay. It is registered before Start so that the first request already
        // finds it.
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
    // With an empty schedule the first failure is final and the thread ends. With the default
    // schedule, WaitForThreads would have to wait 10 seconds or more for a failing server.
    static Settings OneAttempt() {
        Settings settings;
        settings.preparationRetryDelays.clear();
        return settings;
    }
    // Runs once before the first test of this suite. The servers use a certificate from the test
    // PKI, so its CA must be known to the default handle before a request is made.
    static void SetUpTestSuite() {
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        OpenDefaultInternetHandle(options);
    }
    // One attempt only, unless `settings` says otherwise.
    std::unique_ptr<AppState> NewState(int port, Settings settings = OneAttempt()) {
        // Host and positions are overwritten whatever the caller passed; other settings, such as
        // the retry schedule, are kept.
        settings.serviceHost = "127.0.0.1:" + std::to_string(port);
        settings.signaturePositions = kPositions;
        auto state = std::make_unique<AppState>(settings);
        // The observer is set before any thread starts, so "preparing..." is recorded too. The
        // state keeps a pointer into the fixture, which outlives the states that test bodies hold
        // as locals.
        state->SetObserver(&m_panes);
        return state;
    }
    std::vector<std::string> Pane0() const { return m_panes.History(Pane::State); }
    // Pane 0's texts, each failure cut to "failed: " so a reason reads as "failed: ".
    std::vector<std::string> Pane0States() {
        std::vector<std::string> states = Pane0();
        for (std::string& state : states) {
            // The prefix has 8 characters, so "failed: HTTP 503" becomes "failed: ". A bare
            // "failed" does not match the prefix and stays as it is, which makes a comparison with
            // "failed: " fail.
            if (state.rfind("failed: ", 0) == 0 && state.size() > 8) {
                state = "failed: ";
            }
        }
        return states;
    }

    test::PaneRecorder m_panes;
};

TEST_F(Preparation, FetchesKeyAndFormatFromTheServiceAndEnablesStart) {
    // The server calls the log function from its own side while the test runs, hence the lock.
    // Mutex and log are declared before the server so that they are destroyed after it.
    std::mutex logMutex;
    std::vector<std::string> log;
    ServiceServer service(test::GetTestPki().certFile, test::GetTestPki().keyFile,
                          {"AIzaTestKey-1", "{\"threatEntries\":[#url_list#]}", kPositions},
                          [&](const std::string& line) {
                              std::lock_guard lock(logMutex);
                              log.push_back(line);
                          });
    // Port 0 lets the system pick a free port; Start returns the one chosen.
    const int port = service.Start("127.0.0.1", 0);
    ASSERT_GT(port, 0);

    auto state = NewState(port);
    StartPreparationThread(*state);
    ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(30)));
    EXPECT_EQ(Pane0(), (std::vector<std::string>{"preparing...", "ready"}));
    EXPECT_EQ(state->GetLookupSetup().m_strLookupKey, "AIzaTestKey-1");
    EXPECT_EQ(state->GetLookupSetup().m_strRequestFormat, "{\"threatEntries\":[#url_list#]}");
    EXPECT_TRUE(state->IsButtonEnabled(Button::Start));
    std::lock_guard lock(logMutex);
    // One line means that a single request was enough for both the key and the format.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("200"), std::string::npos);
}

TEST_F(Preparation, EveryIncompleteAnswerEndsInFailedWithStartDisabled) {
    struct Case {
        const char* name;
        std::string answer;
        // The whole pane text that must follow "preparing...", so a change in the wording of a
        // failure shows up here.
        std::string reason;
    } const cases[] = {
        {"no markers", "<html>Service Unavailable</html>",
         "failed: the service gave no answer to \"get_request_format\""},
        {"key without format", "[get_request_formatOK]key=K\r\n[/get_request_formatOK]",
         "failed: the service sent no request format"},
        {"format without key", "[get_request_formatOK][format]{}[/format][/get_request_formatOK]",
         "failed: the service sent no lookup key"},
        {"empty key", "[get_request_formatOK]key=\r\n[format]{}[/format][/get_request_formatOK]",
         "failed: the service sent no lookup key"},
        {"empty format", "[get_request_formatOK]key=K\r\n[format][/format][/get_request_formatOK]",
         "failed: the service sent no request format"},
        {"no close marker", "[get_request_formatOK]key=K\r\n[format]{}[/format]",
         "failed: the service gave no answer to \"get_request_format\""},
        {"unreadable cap",
         "[get_request_formatOK]key=K\r\napi=webrisk\r\nmax_calls=many\r\n[format]{}[/format]"
         "[/get_request_formatOK]",
         "failed: the service sent max_calls=\"many\", not a whole number from 1 to "
         "999999999999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder belongs to the fixture and is shared by the loop, so texts of the previous
        // case must go first.
        m_panes.Clear();
        CannedServer server(c.answer);
        auto state = NewState(server.Port());
        StartPreparationThread(*state);
        ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(30)));
        EXPECT_EQ(Pane0(), (std::vector<std::string>{"preparing...", c.reason}));
        EXPECT_FALSE(state->IsButtonEnabled(Button::Start));
    }
}

TEST_F(Preparation, KeyKeepsItsSpacesAndALoneLineFeedRunsOn) {
    CannedServer server("[get_request_formatOK]key=K1  \r\n[format]{\"a\":1}[/format]"
                        "[/get_request_formatOK]");
    auto state = NewState(server.Port());
    // Called directly on the test's thread, so there is no thread to wait for. The key runs up to
    // the CR LF, and its two trailing spaces belong to it.
    ASSERT_TRUE(FetchRequestFormat(*state));
    EXPECT_EQ(state->GetLookupSetup().m_strLookupKey, "K1  ");
    EXPECT_EQ(state->GetLookupSetup().m_strRequestFormat, "{\"a\":1}");
}

TEST_F(Preparation, ServiceDownEndsInFailed) {
    int port = 0;
    {
        CannedServer closed("unused"); // take a free port, then let it go
        port = closed.Port();
    }
    auto state = NewState(port);
    StartPreparationThread(*state);
    ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(30)));
    // The reason comes from the transport and its exact wording may vary, so it is cut here and
    // searched for one word below.
    EXPECT_EQ(Pane0States(), (std::vector<std::string>{"preparing...", "failed: "}));
    // The transport's own words, not a bare "failed".
    EXPECT_NE(state->StatusText(Pane::State).find("refused"), std::string::npos)
        << state->StatusText(Pane::State);
    EXPECT_FALSE(state->IsButtonEnabled(Button::Start));
}

TEST(PreparationSchedule, TenThirtySixtySecondsThenEveryFiveMinutes) {
    const std::vector<std::chrono::milliseconds> delays = Settings{}.preparationRetryDelays;
    using std::chrono::seconds;
    // Failures are counted from 1. Once the schedule has reached 300 seconds it stays there, as
    // the step from failure 5 to 100 shows.
    const std::pair<int, seconds> cases[] = {{1, seconds(10)},  {2, seconds(30)},
                                             {3, seconds(60)},  {4, seconds(300)},
                                             {5, seconds(300)}, {100, seconds(300)}};
    for (const auto& [failures, delay] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(PreparationRetryDelay(delays, failures), delay);
    }
}

// An HTTPS server that fails the first `failures` requests with 503, then answers
// with a good request format; counts the requests.
class FlakyServer : public test::HttpsTestServer {
public:
    explicit FlakyServer(int failures) {
        Server().Post("/Tarnwick/main.php",
                      [this, failures](const httplib::Request&, httplib::Response& res) {
                          // fetch_add returns the count before this request. With failures = 5,
                          // the first five requests see 0 to 4 and get 503; the sixth sees 5 and
                          // gets the good answer.
                          if (m_requests.fetch_add(1) < failures) {
                              res.status = 503;
                              res.set_content("busy", "text/plain");
                          } else {
                              res.set_content("[get_request_formatOK]key=K\r\n[format]{}"
                                              "[/format][/get_request_formatOK]",
                                              "text/plain");
                          }
                      });
        Start();
    }
    int Requests() const { return m_requests.load(); }

private:
    // Atomic because the server's threads add to it while the test's thread reads it.
    std::atomic<int> m_requests{0};
};

TEST_F(Preparation, FailuresAreRetriedOnTheScheduleUntilOneSucceeds) {
    FlakyServer server(5);
    // A fake clock: the waits are recorded and pass at once.
    std::mutex waitsMutex;
    std::vector<std::chrono::milliseconds> waits;
    Settings settings;
    // Called on the preparation thread in place of a real wait. Returning true lets it go on to
    // the next attempt; the recorded delays add up to 700 seconds that nobody waits for.
    settings.preparationWait = [&](std::chrono::milliseconds delay) {
        std::lock_guard lock(waitsMutex);
        waits.push_back(delay);
        return true;
    };
    auto state = NewState(server.Port(), settings);
    StartPreparationThread(*state);
    ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(60)));
    using std::chrono::seconds;
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{seconds(10), seconds(30), seconds(60),
                                                             seconds(300), seconds(300)}));
    EXPECT_EQ(server.Requests(), 6);
    const std::vector<std::string> pane0 = Pane0();
    // Six attempts, five failed and one good, with two texts each: "preparing..." and the outcome.
    ASSERT_EQ(pane0.size(), 12u);
    EXPECT_EQ(pane0[1], "failed: HTTP 503");
    EXPECT_EQ(pane0.back(), "ready");
    EXPECT_TRUE(state->IsButtonEnabled(Button::Start));
}

TEST_F(Preparation, TheWaitEndsWhenTheStateGoes) {
    FlakyServer server(1000);
    Settings settings;
    settings.preparationRetryDelays = {std::chrono::hours(1)};
    auto state = NewState(server.Port(), settings);
    StartPreparationThread(*state);
    // The first request has reached the server, so the thread is either taking in its 503 or
    // already in the hour's wait when the state goes.
    ASSERT_TRUE(test::WaitFor([&] { return server.Requests() == 1; }));
    const auto before = std::chrono::steady_clock::now();
    state.reset(); // waits for the thread, which must not sit out its hour
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

TEST_F(Preparation, RetryNowEndsTheWaitAtOnce) {
    FlakyServer server(1);
    Settings settings;
    // An hour is far beyond the 20 seconds allowed below, so a second request in time can come
    // only from the retry call.
    settings.preparationRetryDelays = {std::chrono::hours(1)};
    auto state = NewState(server.Port(), settings);
    StartPreparationThread(*state);
    // Waits for the text and not for the request count, which rises before the client has seen the
    // 503.
    ASSERT_TRUE(
        test::WaitFor([&] { return state->StatusText(Pane::State) == "failed: HTTP 503"; }));
    RetryPreparationNow(*state);
    ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(20)));
    EXPECT_EQ(server.Requests(), 2);
    EXPECT_EQ(state->StatusText(Pane::State), "ready");

    // Once ready, a click does not prepare again.
    RetryPreparationNow(*state);
    // If the click had started another attempt, this would let it finish, and the count below
    // would be 3.
    ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(20)));
    EXPECT_EQ(server.Requests(), 2);
}

TEST_F(Preparation, AClickAfterAFailureWithNoScheduleStartsANewAttempt) {
    FlakyServer server(1);
    // No delays are set, so the thread has ended after its one failure and the click cannot just
    // cut a wait short.
    auto state = NewState(server.Port());
    StartPreparationThread(*state);
    ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(20)));
    EXPECT_EQ(state->StatusText(Pane::State), "failed: HTTP 503");
    RetryPreparationNow(*state);
    ASSERT_TRUE(state->WaitForThreads(std::chrono::seconds(20)));
    EXPECT_EQ(state->StatusText(Pane::State), "ready");
    EXPECT_EQ(server.Requests(), 2);
}

// The state waits for its preparation thread before it goes away, so the
// thread never writes into destroyed state (ASan would see it).
TEST_F(Preparation, StateDestroyedWhilePreparingWaitsForTheThread) {
    CannedServer server("[get_request_formatOK]key=K\r\n[format]{}[/format]"
                        "[/get_request_formatOK]",
                        std::chrono::milliseconds(500));
    auto state = NewState(server.Port());
    StartPreparationThread(*state);
    // The answer takes 500 ms, so the request is normally still open here. The recorder outlives
    // the state, and "ready" in it shows that the attempt ran to its end.
    state.reset();
    EXPECT_EQ(Pane0(), (std::vector<std::string>{"preparing...", "ready"}));
}

} // namespace
} // namespace tarnwick
