// The built tarnwick-service against slow, idle and oversized clients on loopback: each
// limit closes or refuses them while well-behaved requests are still answered.
#include "companion_process.h"
#include "protocol/service_envelope.h"
#include "server/tarnwick_service/service_request.h"
#include "test_files.h"
#include "test_pki.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::array<int, 10> kPositions = {3, 17, 8, 29, 0, 22, 11, 31, 5, 26};
const std::string kKey = "AIzaLimitsTest-Key_7";

std::string GoodPayload() {
    return BuildServicePayload(ServiceBodyText("alice", "get_request_format"), kPositions);
}

// The service program with the given extra flags, on an ephemeral loopback port.
class Service {
public:
    explicit Service(const std::vector<std::string>& flags) {
        const test::TestPki& pki = test::GetTestPki();
        std::vector<std::string> args = {"--cert",
                                         pki.certFile,
                                         "--private-key",
                                         pki.keyFile,
                                         "--lookup-key-file",
                                         m_folder.Write("key.txt", kKey),
                                         "--port",
                                         "0",
                                         "--signature-positions",
                                         "3,17,8,29,0,22,11,31,5,26"};
        args.insert(args.end(), flags.begin(), flags.end());
        m_process = std::make_unique<test::CompanionProcess>(TARNWICK_SERVICE_EXE, args);
    }
    int Port() const { return m_process->Port(); }
    std::string Output() const { return m_process->Output(); }
    // Stops it with SIGTERM; 0 when it ended cleanly.
    int Terminate() { return m_process->Terminate(); }

private:
    test::TempFolder m_folder;
    std::unique_ptr<test::CompanionProcess> m_process;
};

// A TCP connection from `source` (any 127.x.y.z) to 127.0.0.1:port; -1 on failure.
int Connect(int port, const char* source = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds every blocking send and receive of a test.
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits until the peer closes the plain connection (end of stream or reset); returns how
// long that took, or nullopt when it was still open at the limit.
std::optional<std::chrono::milliseconds> TimeToClose(int fd, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char buffer[4096];
            if (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            }
        }
    }
    return std::nullopt;
}

// A TLS client over one loopback connection that trusts only the test CA.
class TlsClient {
public:
    explicit TlsClient(int port, const char* source = "127.0.0.1")
        : m_ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free), m_ssl(nullptr, SSL_free) {
        // Writing to a connection that the server has closed must fail, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        m_fd = Connect(port, source);
        SSL_CTX_load_verify_locations(m_ctx.get(), test::GetTestPki().caFile.c_str(), nullptr);
        SSL_CTX_set_verify(m_ctx.get(), SSL_VERIFY_PEER, nullptr);
        m_ssl.reset(SSL_new(m_ctx.get()));
        SSL_set_tlsext_host_name(m_ssl.get(), "localhost");
        SSL_set1_host(m_ssl.get(), "localhost");
        SSL_set_fd(m_ssl.get(), m_fd);
        m_connected = m_fd >= 0 && SSL_connect(m_ssl.get()) == 1;
    }
    ~TlsClient() {
        m_ssl.reset();
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    bool Connected() const { return m_connected; }
    bool Send(const std::string& bytes) {
        return SSL_write(m_ssl.get(), bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    // Everything the server sends until it closes, or until the limit.
    std::string ReadToEnd(std::chrono::milliseconds limit = 10s) {
        std::string text;
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (SSL_pending(m_ssl.get()) == 0 && poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buffer[4096];
            const int n = SSL_read(m_ssl.get(), buffer, sizeof buffer);
            if (n <= 0) {
                const int error = SSL_get_error(m_ssl.get(), n);
                if (error == SSL_ERROR_WANT_READ) {
                    continue;
                }
                m_closed = true;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    bool Closed() const { return m_closed; }

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> m_ctx;
    std::unique_ptr<SSL, decltype(&SSL_free)> m_ssl;
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
};

// The status of an HTTP answer's first line, or 0 when there is none.
int StatusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) {
        return 0;
    }
    return std::atoi(answer.substr(9, 3).c_str());
}

std::string PostHead(const std::string& extraLines, std::size_t bodyLength) {
    return "POST /Tarnwick/main.php HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/plain\r\n" +
           extraLines + "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
}

int SignedRequestStatus(int port, const char* source = "127.0.0.1") {
    TlsClient client(port, source);
    if (!client.Connected()) {
        return -1;
    }
    const std::string payload = GoodPayload();
    client.Send(PostHead("", payload.size()) + payload);
    return StatusOf(client.ReadToEnd());
}

TEST(ServiceLimits, SilentConnectionIsClosedAtTheHandshakeDeadline) {
    Service service({"--handshake-timeout-ms", "400", "--request-timeout-ms", "20000"});
    ASSERT_GT(service.Port(), 0) << service.Output();

    const int silent = Connect(service.Port());
    ASSERT_GE(silent, 0);
    const auto closedAfter = TimeToClose(silent, 10s);
    close(silent);
    ASSERT_TRUE(closedAfter) << "a client that sent nothing was still connected after 10 s";
    EXPECT_GE(*closedAfter, 300ms);

    // A finished handshake is not held to that deadline.
    TlsClient idle(service.Port());
    ASSERT_TRUE(idle.Connected());
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(SignedRequestStatus(service.Port()), 200);
    const std::string payload = GoodPayload();
    ASSERT_TRUE(idle.Send(PostHead("", payload.size()) + payload));
    EXPECT_EQ(StatusOf(idle.ReadToEnd()), 200);

    EXPECT_NE(service.Output().find("TLS handshake not done within 400 ms"), std::string::npos)
        << service.Output();
    EXPECT_EQ(service.Terminate(), 0) << service.Output();
}

TEST(ServiceLimits, SlowRequestIsClosedUnansweredAtTheRequestDeadline) {
    Service service({"--handshake-timeout-ms", "5000", "--request-timeout-ms", "1500"});
    ASSERT_GT(service.Port(), 0) << service.Output();
    const std::string payload = GoodPayload();

    struct Case {
        const char* name;
        std::string first;   // sent at once after the handshake
        std::string dripped; // then one byte every 100 ms
    } cases[] = {
        {"nothing after the handshake", "", ""},
        {"header dripped", "POST /Tarnwick/main.php HTTP/1.1\r\n", std::string(100, 'x')},
        {"body short of its length", PostHead("", payload.size()) + payload.substr(0, 10), ""},
        {"body dripped", PostHead("", payload.size()), payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsClient client(service.Port());
        ASSERT_TRUE(client.Connected());
        const auto start = Clock::now();
        if (!c.first.empty()) {
            ASSERT_TRUE(client.Send(c.first));
        }
        std::string answer;
        for (std::size_t i = 0; i < c.dripped.size() && !client.Closed(); ++i) {
            if (!client.Send(c.dripped.substr(i, 1))) {
                break;
            }
            answer += client.ReadToEnd(100ms);
        }
        answer += client.ReadToEnd(10s);
        const auto elapsed = Clock::now() - start;
        EXPECT_TRUE(client.Closed());
        EXPECT_GE(elapsed, 1200ms);
        EXPECT_LT(elapsed, 8s);
        EXPECT_EQ(answer.find(kKey), std::string::npos);
        EXPECT_EQ(StatusOf(answer), 0) << answer;
    }
    EXPECT_EQ(SignedRequestStatus(service.Port()), 200);
    EXPECT_NE(service.Output().find("request not done within 1500 ms"), std::string::npos)
        << service.Output();
    EXPECT_EQ(service.Terminate(), 0) << service.Output();
}

// "X-Pad-N: vvv" lines that bring a signed request's header block to `lines` lines and, when
// `bytes` is given, to exactly that many bytes.
std::string PaddedRequest(std::size_t lines, std::size_t bytes = 0) {
    const std::string payload = GoodPayload();
    const std::size_t fixedLines = 3; // Host, Content-Type, Content-Length
    std::vector<std::string> pads;
    for (std::size_t i = fixedLines; i < lines; ++i) {
        pads.push_back("X-Pad-" + std::to_string(i) + ": v\r\n");
    }
    auto build = [&] {
        std::string extra;
        for (const std::string& pad : pads) {
            extra += pad;
        }
        return PostHead(extra, payload.size());
    };
    if (bytes != 0 && !pads.empty()) {
        const std::size_t now = build().size();
        if (bytes > now) {
            pads.back().insert(pads.back().size() - 2, std::string(bytes - now, 'v'));
        }
    }
    return build() + payload;
}

TEST(ServiceLimits, HeadersBeyondTheLimitsGet431) {
    // The default limits: 100 header lines and 16 KiB of request line and headers.
    Service service({});
    ASSERT_GT(service.Port(), 0) << service.Output();
    const std::size_t headBytes = 16 * 1024;
    std::string manyLines = "POST /Tarnwick/main.php HTTP/1.1\r\n";
    for (int i = 0; i < 100000; ++i) {
        manyLines += "X-" + std::to_string(i) + ": v\r\n";
    }

    struct Case {
        const char* name;
        std::string request;
        int status;
        // The server may close before the client has sent it all, and the reset can
        // then overtake the 431; no answer at all is also a refusal.
        bool mayCloseUnanswered = false;
    } cases[] = {
        {"100 lines", PaddedRequest(100), 200},
        {"101 lines", PaddedRequest(101), 431},
        {"16 KiB exactly", PaddedRequest(10, headBytes), 200},
        {"one byte more", PaddedRequest(10, headBytes + 1), 431},
        {"one line of 20 KiB", PostHead("X-Big: " + std::string(20 * 1024, 'b') + "\r\n", 0), 431},
        {"100,000 lines", manyLines, 431, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsClient client(service.Port());
        ASSERT_TRUE(client.Connected());
        client.Send(c.request);
        const std::string answer = client.ReadToEnd();
        EXPECT_TRUE(client.Closed());
        if (c.mayCloseUnanswered && answer.empty()) {
            continue;
        }
        EXPECT_EQ(StatusOf(answer), c.status) << answer.substr(0, 200);
        if (c.status != 200) {
            EXPECT_EQ(answer.find(kKey), std::string::npos);
        }
    }
    // Still serving.
    EXPECT_EQ(SignedRequestStatus(service.Port()), 200);
    EXPECT_EQ(service.Terminate(), 0) << service.Output();
}

TEST(ServiceLimits, AConnectionBeyondACapTakesTheSlotOfTheOldestIdleOneOfItsGroup) {
    Service service({"--max-connections-per-address", "4", "--max-connections-per-network", "5",
                     "--max-connections", "6"});
    ASSERT_GT(service.Port(), 0) << service.Output();

    std::vector<int> held;
    const auto hold = [&](const char* source) {
        held.push_back(Connect(service.Port(), source));
        return held.back() >= 0;
    };
    // One at a time: the service's two event loops could otherwise take in connections that
    // arrive together in either order, and "oldest" means first taken in.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(hold("127.0.0.2"));
        EXPECT_FALSE(TimeToClose(held.back(), 50ms));
    }
    // A fifth from that address: the first one goes, the new one stays.
    ASSERT_TRUE(hold("127.0.0.2"));
    EXPECT_TRUE(TimeToClose(held[0], 1000ms));
    EXPECT_FALSE(TimeToClose(held.back(), 50ms));

    // With 127.0.0.0/24 full, a valid client from it still gets in, in place of 127.0.0.2's
    // oldest idle connection.
    ASSERT_TRUE(hold("127.0.0.3"));
    EXPECT_FALSE(TimeToClose(held.back(), 50ms));
    EXPECT_EQ(SignedRequestStatus(service.Port(), "127.0.0.1"), 200);
    EXPECT_TRUE(TimeToClose(held[1], 1000ms));
    // Another network has room of its own.
    ASSERT_TRUE(hold("127.0.1.2"));
    EXPECT_FALSE(TimeToClose(held.back(), 50ms));
    for (std::size_t i = 2; i < held.size(); ++i) {
        EXPECT_FALSE(TimeToClose(held[i], 20ms)) << "connection " << i;
    }
    for (const int fd : held) {
        close(fd);
    }
    EXPECT_EQ(service.Terminate(), 0) << service.Output();
}

} // namespace
} // namespace tarnwick
