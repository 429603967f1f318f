// The HTTPS server with every connection slot taken by idle clients from several loopback
// addresses: a new client still gets in, and the connection that makes room for it is the
// oldest idle one of the busiest address in its address, its network or the whole server.
#include "server/common/https_server.h"
#include "test_pki.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP connection from `source` (any 127.x.y.z) to 127.0.0.1:port, closed with the object.
class Socket {
public:
    Socket(int port, const char* source) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Bounds every blocking handshake, send and receive of a test.
        timeval timeout{10, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Socket() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int Fd() const { return m_fd; }
    // Whether the server has closed it (end of stream or reset) within `limit`.
    bool ClosedWithin(std::chrono::milliseconds limit) const {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        char byte = 0;
        return recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
    }

private:
    int m_fd;
};

// One HTTP request over TLS that trusts only the test CA; Answer reads until the server
// closes.
class TlsRequest {
public:
    TlsRequest(int port, const char* source, const std::string& path)
        : m_socket(port, source), m_ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free),
          m_ssl(nullptr, SSL_free) {
        SSL_CTX_load_verify_locations(m_ctx.get(), test::GetTestPki().caFile.c_str(), nullptr);
        SSL_CTX_set_verify(m_ctx.get(), SSL_VERIFY_PEER, nullptr);
        m_ssl.reset(SSL_new(m_ctx.get()));
        SSL_set1_host(m_ssl.get(), "127.0.0.1");
        SSL_set_fd(m_ssl.get(), m_socket.Fd());
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        m_sent = m_socket.Fd() >= 0 && SSL_connect(m_ssl.get()) == 1 &&
                 SSL_write(m_ssl.get(), request.data(), static_cast<int>(request.size())) ==
                     static_cast<int>(request.size());
    }
    bool Sent() const { return m_sent; }
    std::string Answer() {
        std::string text;
        char buffer[4096];
        int n = 0;
        while ((n = SSL_read(m_ssl.get(), buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    Socket m_socket;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_ctx;
    std::unique_ptr<SSL, decltype(&SSL_free)> m_ssl;
    bool m_sent = false;
};

// An in-process server whose answer to "/slow" is held back for a while, so that the test
// can keep a connection in the middle of being answered.
class SlotServer {
public:
    explicit SlotServer(ServerLimits limits) {
        std::signal(SIGPIPE, SIG_IGN);
        const test::TestPki& pki = test::GetTestPki();
        ServerHandlers handlers;
        handlers.answer = [this](const ServerRequest& request) {
            ServerResponse response;
            response.body = "answered " + request.path;
            if (request.path == "/slow") {
                response.delay = 1500ms;
                ++m_slow;
            }
            return response;
        };
        // One event loop, so that connections are taken in in the order the test makes
        // them: with two, the step table failed about one run in three (which connection
        // counts as oldest then depends on the loops' timing).
        m_server = std::make_unique<HttpsServer>(
            HttpsServerOptions{pki.certFile, pki.keyFile, limits, 1, {}}, std::move(handlers));
        m_port = m_server->Start("127.0.0.1", 0);
    }
    int Port() const { return m_port; }
    // Waits until the server holds exactly `n` connections.
    bool HoldsSoon(std::size_t n) const {
        return test::WaitFor([&] { return m_server->OpenConnections() == n; }, 5s);
    }

    // Waits until `n` requests for "/slow" have been read whole and are being answered.
    bool AnsweringSoon(int n) const {
        return test::WaitFor([&] { return m_slow == n; }, 5s);
    }

private:
    std::atomic<int> m_slow{0};
    std::unique_ptr<HttpsServer> m_server; // stopped first: its threads call the handler
    int m_port = -1;
};

ServerLimits Caps(std::size_t total, std::size_t perAddress, std::size_t perNetwork) {
    ServerLimits limits;
    limits.maxConnections = total;
    limits.maxConnectionsPerAddress = perAddress;
    limits.maxConnectionsPerNetwork = perNetwork;
    return limits;
}

TEST(HttpsServerSlots, EachNewConnectionClosesAnIdleOneOfItsSmallestFullGroup) {
    SlotServer server(Caps(4, 2, 3));
    ASSERT_GT(server.Port(), 0);
    constexpr int kNone = -1;
    struct Step {
        const char* source;
        int closes; // the earlier step whose connection makes room, or kNone
    } const steps[] = {
        {"127.0.0.2", kNone}, {"127.0.0.2", kNone}, {"127.0.0.2", 0}, // same address, full
        {"127.0.0.3", kNone},                                         // same /24, room left
        {"127.0.0.3", 1},                                             // same /24, full
        {"127.0.1.2", kNone},                                         // other /24, room in all
        {"127.0.2.2", 3}, // all full: the oldest of the busiest address
        {"127.0.1.3", 2}, // all full, one each: the oldest
    };
    std::vector<std::unique_ptr<Socket>> sockets;
    std::vector<bool> closed;
    std::size_t open = 0;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " from " + step.source);
        sockets.push_back(std::make_unique<Socket>(server.Port(), step.source));
        ASSERT_GE(sockets.back()->Fd(), 0);
        closed.push_back(false);
        ++open;
        if (step.closes != kNone) {
            EXPECT_TRUE(sockets[step.closes]->ClosedWithin(2000ms));
            closed[step.closes] = true;
            --open;
        }
        // Every step waits until the server has taken its connection in, so that the next
        // one arrives after it.
        ASSERT_TRUE(server.HoldsSoon(open));
        for (std::size_t j = 0; j < sockets.size(); ++j) {
            if (!closed[j]) {
                EXPECT_FALSE(sockets[j]->ClosedWithin(0ms)) << "connection " << j;
            }
        }
    }
}

TEST(HttpsServerSlots, AValidRequestIsAnsweredWhenIdleClientsHoldEverySlot) {
    constexpr std::size_t kSlots = 12;
    SlotServer server(Caps(kSlots, 64, 256));
    ASSERT_GT(server.Port(), 0);
    // Being answered, and the oldest of all: never the one to make room.
    TlsRequest slow(server.Port(), "127.0.0.9", "/slow");
    ASSERT_TRUE(slow.Sent());
    ASSERT_TRUE(server.AnsweringSoon(1));
    std::vector<std::unique_ptr<Socket>> idle;
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    for (std::size_t i = 0; idle.size() + 1 < kSlots; ++i) {
        idle.push_back(std::make_unique<Socket>(server.Port(), sources[i % std::size(sources)]));
        ASSERT_GE(idle.back()->Fd(), 0);
        ASSERT_TRUE(server.HoldsSoon(idle.size() + 1));
    }

    const auto start = Clock::now();
    TlsRequest valid(server.Port(), "127.0.0.1", "/valid");
    ASSERT_TRUE(valid.Sent());
    EXPECT_NE(valid.Answer().find("answered /valid"), std::string::npos);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(idle.front()->ClosedWithin(1000ms));
    for (std::size_t i = 1; i < idle.size(); ++i) {
        EXPECT_FALSE(idle[i]->ClosedWithin(0ms)) << "idle connection " << i;
    }
    EXPECT_NE(slow.Answer().find("answered /slow"), std::string::npos);
}

TEST(HttpsServerSlots, ANewConnectionIsRefusedWhenEverySlotIsBeingAnswered) {
    SlotServer server(Caps(2, 64, 256));
    ASSERT_GT(server.Port(), 0);
    TlsRequest first(server.Port(), "127.0.0.2", "/slow");
    TlsRequest second(server.Port(), "127.0.0.3", "/slow");
    ASSERT_TRUE(first.Sent() && second.Sent());
    ASSERT_TRUE(server.HoldsSoon(2) && server.AnsweringSoon(2));

    const Socket refused(server.Port(), "127.0.0.4");
    ASSERT_GE(refused.Fd(), 0); // the kernel completes the TCP handshake before the server sees it
    EXPECT_TRUE(refused.ClosedWithin(1000ms));
    EXPECT_NE(first.Answer().find("answered /slow"), std::string::npos);
    EXPECT_NE(second.Answer().find("answered /slow"), std::string::npos);
}

} // namespace
} // namespace tarnwick
