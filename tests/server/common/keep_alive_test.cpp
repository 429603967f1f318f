// Connections kept open between calls, both halves together: HttpRequest with a
// connection pool against the HTTPS server with keep-alive on loopback. The server's
// count of open connections shows what the client kept, reused or closed.
#include "net/connection_pool.h"
#include "net/http_request.h"
#include "server/common/https_server.h"
#include "test_pki.h"
#include "wait_until.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// An in-process server answering "answered <path>"; "/cut" sends half its answer and
// closes, and the screen refuses "/refuse" on its head, before any body is read.
class KeptServer {
public:
    explicit KeptServer(bool keepAlive, ServerLimits limits = {}) {
        const test::TestPki& pki = test::GetTestPki();
        ServerHandlers handlers;
        handlers.screen = [](const ServerRequest& head) -> std::optional<ServerResponse> {
            if (head.path != "/refuse") {
                return std::nullopt;
            }
            ServerResponse refusal;
            refusal.status = 403;
            refusal.body = "refused";
            return refusal;
        };
        handlers.answer = [this](const ServerRequest& request) {
            ++m_answered;
            ServerResponse response;
            response.body = "answered " + request.path;
            if (request.path == "/cut") {
                response.body.append(4000, 'x');
                response.cutAfter = 100;
            }
            return response;
        };
        HttpsServerOptions options{pki.certFile, pki.keyFile, limits, 1, {}};
        options.keepAlive = keepAlive;
        options.log = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_log.push_back(line);
        };
        m_server = std::make_unique<HttpsServer>(std::move(options), std::move(handlers));
        m_port = m_server->Start("127.0.0.1", 0);
    }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    bool HoldsSoon(std::size_t n) const {
        return test::WaitFor([&] { return m_server->OpenConnections() == n; }, 5s);
    }
    int Answered() const { return m_answered; }
    std::vector<std::string> Log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    std::atomic<int> m_answered{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::unique_ptr<HttpsServer> m_server; // stopped first: its threads call the handlers
    int m_port = -1;
};

class KeepAlive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InitNetworkLayer());
        InternetOptions options;
        options.extraCaFile = test::GetTestPki().caFile;
        OpenDefaultInternetHandle(options);
    }

    // One call, on the pool when one is given; the answer's body, or "failed: <why>".
    static std::string Call(const std::string& url, ConnectionPool* pool,
                            const std::string& method = "GET", const std::string& body = "") {
        RequestControl control;
        control.followRedirects = false;
        control.connections = pool;
        RequestOutcome outcome;
        CookieList cookies;
        std::string answer = HttpRequest(url, cookies, method, body.empty() ? nullptr : body.data(),
                                         static_cast<std::uint32_t>(body.size()), nullptr, "", 0,
                                         nullptr, &control, &outcome);
        return outcome.failure.empty() ? answer : "failed: " + outcome.failure;
    }
};

TEST_F(KeepAlive, PooledCallsShareOneConnectionWhileOtherCallsCloseTheirs) {
    KeptServer server(true);
    {
        ConnectionPool pool;
        for (const char* path : {"/a", "/b", "/c"}) {
            EXPECT_EQ(Call(server.Url(path), &pool), std::string("answered ") + path);
            EXPECT_TRUE(server.HoldsSoon(1)) << "after " << path;
        }
        EXPECT_EQ(pool.IdleCount(), 1u);

        // A call without a pool speaks HTTP/1.0, whose connection the server closes.
        EXPECT_EQ(Call(server.Url("/own"), nullptr), "answered /own");
        EXPECT_TRUE(server.HoldsSoon(1));
        EXPECT_EQ(Call(server.Url("/d"), &pool), "answered /d");
        EXPECT_TRUE(server.HoldsSoon(1));
    }
    // The pool's end closes what it kept.
    EXPECT_TRUE(server.HoldsSoon(0));
    EXPECT_EQ(server.Answered(), 5);
}

TEST_F(KeepAlive, AnswersThatCannotLeaveTheConnectionCleanCloseItAndTheNextCallStillGoes) {
    struct Case {
        const char* name;
        bool keepAlive;
        const char* path;
        const char* method;
        const char* body;
        const char* expected; // the start of what the first call gives
    };
    const Case cases[] = {
        {"server without keep-alive", false, "/plain", "GET", "", "answered /plain"},
        {"answer cut short", true, "/cut", "GET", "", "failed: "},
        {"head refused before its body was read", true, "/refuse", "POST", "a=1&b=2",
         "failed: HTTP 403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptServer server(c.keepAlive);
        ConnectionPool pool;
        const std::string first = Call(server.Url(c.path), &pool, c.method, c.body);
        EXPECT_EQ(first.rfind(c.expected, 0), 0u) << first;
        EXPECT_TRUE(server.HoldsSoon(0));
        EXPECT_EQ(Call(server.Url("/next"), &pool), "answered /next");
    }
}

TEST_F(KeepAlive, AKeptConnectionWaitsForItsNextRequestOnlyUntilTheRequestDeadline) {
    ServerLimits limits;
    limits.requestTimeout = 400ms;
    KeptServer server(true, limits);
    ConnectionPool pool;
    EXPECT_EQ(Call(server.Url("/a"), &pool), "answered /a");
    EXPECT_TRUE(server.HoldsSoon(0));
    const std::vector<std::string> log = server.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("connection closed: request not done within 400 ms"), std::string::npos)
        << log[0];
    // The pool's handle finds its connection gone and makes a new one.
    EXPECT_EQ(Call(server.Url("/b"), &pool), "answered /b");
}

} // namespace
} // namespace tarnwick
