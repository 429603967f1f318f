#include "codec/signature.h"
#include "protocol/service_envelope.h"
#include "server/tarnwick_service/service_server.h"
#include "test_pki.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::string_literals;

constexpr std::array<int, 10> kPositions = {3, 17, 8, 29, 0, 22, 11, 31, 5, 26};
const std::string kKey = "AIzaSyTestOnly-Key_0123456789abcdefghij";
const std::string kFormat = "{\"threatEntries\": [#url_list#]}";

class ServiceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const test::TestPki& pki = test::GetTestPki();
        m_server = std::make_unique<ServiceServer>(pki.certFile, pki.keyFile,
                                                   ServiceContent{kKey, kFormat, kPositions},
                                                   [this](const std::string& line) {
                                                       std::lock_guard lock(m_mutex);
                                                       m_lines.push_back(line);
                                                   });
        ASSERT_TRUE(m_server->IsValid());
        m_port = m_server->Start("127.0.0.1", 0);
        ASSERT_GT(m_port, 0);
    }

    std::unique_ptr<httplib::SSLClient> Client() const {
        // "localhost" is checked against the certificate's names and resolves to loopback,
        // where the server listens on 127.0.0.1.
        auto client = std::make_unique<httplib::SSLClient>("localhost", m_port);
        client->set_ca_cert_path(test::GetTestPki().caFile.c_str());
        client->enable_server_certificate_verification(true);
        client->set_connection_timeout(5, 0);
        client->set_read_timeout(10, 0);
        return client;
    }

    httplib::Result PostPayload(const std::string& payload) const {
        return Client()->Post(kServicePath, payload, "application/x-www-form-urlencoded");
    }

    // Stops the server, which lets every worker finish its log line first.
    std::vector<std::string> LogAfterStop() {
        m_server->Stop();
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // The log lines outlive the server, whose threads write them until it stops.
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::unique_ptr<ServiceServer> m_server;
    int m_port = 0;
};

std::string GoodPayload() {
    return BuildServicePayload(ServiceBodyText("alice", "get_request_format"), kPositions);
}

TEST_F(ServiceServerTest, SignedRequestGetsMarkersKeyAndFormat) {
    const httplib::Result chunked = Client()->Post(
        kServicePath,
        [](std::size_t, httplib::DataSink& sink) {
            const std::string payload = GoodPayload();
            sink.write(payload.data(), 7);
            sink.write(payload.data() + 7, payload.size() - 7);
            sink.done();
            return true;
        },
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(chunked) << httplib::to_string(chunked.error());
    EXPECT_EQ(chunked->status, 200);

    const httplib::Result res = PostPayload(GoodPayload());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "[get_request_formatOK]key=" + kKey +
                             "\r\nthreads=4\r\napi=v4\r\n[format]" + kFormat +
                             "[/format][/get_request_formatOK]");
    const std::string answer = ActionAnswer(res->body, "get_request_format");
    EXPECT_EQ(FieldValue(answer, "key"), kKey);
    EXPECT_EQ(TextBetween(answer, "[format]", "", "[/format]"), kFormat);
}

TEST_F(ServiceServerTest, RefusesEverythingElseWithAShortText) {
    std::string wrongSignature = GoodPayload();
    wrongSignature[3] = wrongSignature[3] == '0' ? '1' : '0';
    const std::string badBase64 = SignaturePrefix("Zm9v@@@@", kPositions) + "Zm9v@@@@";
    const std::string unknown =
        BuildServicePayload(ServiceBodyText("", "delete_everything"), kPositions);
    const std::string noAction = BuildServicePayload(ServiceBodyText("alice", ""), kPositions);
    const std::string atLimit(kMaxServiceBody, 'A');
    const std::string overLimit(kMaxServiceBody + 1, 'A');

    struct Case {
        const char* name;
        std::function<httplib::Result(httplib::SSLClient&)> send;
        int status;
    } cases[] = {
        {"wrong signature",
         [&](auto& c) { return c.Post(kServicePath, wrongSignature, "text/plain"); }, 403},
        {"signed but bad Base64",
         [&](auto& c) { return c.Post(kServicePath, badBase64, "text/plain"); }, 400},
        {"unknown action", [&](auto& c) { return c.Post(kServicePath, unknown, "text/plain"); },
         400},
        {"no action", [&](auto& c) { return c.Post(kServicePath, noAction, "text/plain"); }, 400},
        {"GET", [&](auto& c) { return c.Get(kServicePath); }, 405},
        {"PUT", [&](auto& c) { return c.Put(kServicePath, GoodPayload(), "text/plain"); }, 405},
        {"other path",
         [&](auto& c) { return c.Post("/Tarnwick/other.php", GoodPayload(), "text/plain"); }, 404},
        {"path with a suffix",
         [&](auto& c) { return c.Post("/Tarnwick/main.php/x", GoodPayload(), "text/plain"); }, 404},
        {"body at the limit is read",
         [&](auto& c) {
             return c.Post(kServicePath, atLimit, "application/x-www-form-urlencoded");
         },
         403},
        {"body over the limit",
         [&](auto& c) {
             return c.Post(kServicePath, overLimit, "application/x-www-form-urlencoded");
         },
         413},
        {"chunked body over the limit",
         [&](auto& c) {
             return c.Post(
                 kServicePath,
                 [&](std::size_t, httplib::DataSink& sink) {
                     const std::string piece(1000, 'A');
                     for (std::size_t sent = 0; sent <= kMaxServiceBody; sent += piece.size()) {
                         sink.write(piece.data(), piece.size());
                     }
                     sink.done();
                     return true;
                 },
                 "text/plain");
         },
         413},
        {"unknown transfer coding",
         [&](auto& c) {
             return c.Post(kServicePath, {{"Transfer-Encoding", "gzip, chunked"}}, GoodPayload(),
                           "text/plain");
         },
         501},
        {"compressed body",
         [&](auto& c) {
             return c.Post(kServicePath, {{"Content-Encoding", "gzip"}}, GoodPayload(),
                           "text/plain");
         },
         415},
        {"multipart body",
         [&](auto& c) {
             return c.Post(kServicePath, httplib::MultipartFormDataItems{
                                             {"action", "get_request_format", "", ""}});
         },
         415},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto client = Client();
        const httplib::Result res = c.send(*client);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
        EXPECT_FALSE(res->body.empty());
        EXPECT_LT(res->body.size(), 80u);
        EXPECT_EQ(res->body.find('['), std::string::npos) << res->body;
        EXPECT_EQ(res->body.find(kKey), std::string::npos);
    }
}

// A TCP connection to 127.0.0.1:port whose reads give up after five seconds; -1 on failure.
int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends raw bytes over plain TCP, ends its side, and reads until the server closes.
void SendRaw(int port, const std::string& bytes) {
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char buffer[512];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
}

// Sends raw bytes inside a TLS session, ends its side with close_notify, and returns
// whatever the server answered before it closed.
std::string SendOverTls(int port, const std::string& bytes) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect";
        return {};
    }
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    std::string answer;
    if (SSL_connect(ssl.get()) == 1) {
        if (!bytes.empty()) {
            SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size()));
        }
        SSL_shutdown(ssl.get());
        char buffer[1024];
        int n = 0;
        while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0) {
            answer.append(buffer, static_cast<std::size_t>(n));
        }
    } else {
        ADD_FAILURE() << "TLS handshake failed";
    }
    ssl.reset();
    close(fd);
    return answer;
}

TEST_F(ServiceServerTest, MalformedRequestsInsideTlsGetNoKey) {
    const std::string post = "POST /Tarnwick/main.php HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not HTTP", "\0\xFF garbage \r\n\r\n"s},
        {"bad request line", "GET\r\n\r\n"},
        {"unknown method", "BREW /Tarnwick/main.php HTTP/1.1\r\n\r\n"},
        {"body cut short", post + "Content-Length: 50\r\n\r\n" + GoodPayload().substr(0, 20)},
        {"negative length", post + "Content-Length: -5\r\n\r\n"},
        {"length not a number", post + "Content-Length: abc\r\n\r\n" + GoodPayload()},
        {"two lengths", post + "Content-Length: 1\r\nContent-Length: 90\r\n\r\n" + GoodPayload()},
        {"huge header line", post + "X-Big: " + std::string(200000, 'b') + "\r\n\r\n"},
        {"many headers", post +
                             [] {
                                 std::string h;
                                 for (int i = 0; i < 2000; ++i) {
                                     h += "X-" + std::to_string(i) + ": v\r\n";
                                 }
                                 return h;
                             }() +
                             "\r\n"},
        {"zero byte in the path", "POST /Tarnwick/main.php\0 HTTP/1.1\r\n\r\n"s},
        {"nothing at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = SendOverTls(m_port, c.bytes);
        EXPECT_EQ(answer.find(kKey), std::string::npos);
        EXPECT_EQ(answer.find("OK]"), std::string::npos);
    }
    const httplib::Result res = PostPayload(GoodPayload());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    for (const std::string& line : LogAfterStop()) {
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    }
}

TEST_F(ServiceServerTest, KeepsServingAfterGarbage) {
    SendRaw(m_port, "POST /Tarnwick/main.php HTTP/1.1\r\nContent-Length: 50\r\n\r\nshort");
    SendRaw(m_port, "\x16\x03\x01\x00\x05garbage\0\xFF"s);
    SendRaw(m_port, "");
    const httplib::Result res = PostPayload(GoodPayload());
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

TEST_F(ServiceServerTest, LogsOneLinePerRequestAndNeverTheKey) {
    ASSERT_TRUE(PostPayload(GoodPayload()));
    std::string wrong = GoodPayload();
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    ASSERT_TRUE(PostPayload(wrong));
    ASSERT_TRUE(Client()->Get(std::string("/") + kKey));
    ASSERT_TRUE(PostPayload(BuildServicePayload(ServiceBodyText("", kKey), kPositions)));

    const std::vector<std::string> lines = LogAfterStop();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("127.0.0.1 POST /Tarnwick/main.php 200 action=get_request_format"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("POST /Tarnwick/main.php 403 action=- (signature does not match)"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("GET /[key] 404"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("400 action=? (unknown action)"), std::string::npos) << lines[3];
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(kKey), std::string::npos) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST(ServiceServer, StopBeforeOrRightAfterStartEnds) {
    const test::TestPki& pki = test::GetTestPki();
    for (int round = 0; round < 20; ++round) {
        ServiceServer server(pki.certFile, pki.keyFile, ServiceContent{kKey, kFormat, kPositions},
                             [](const std::string&) {});
        ASSERT_GT(server.Start("127.0.0.1", 0), 0);
        server.Stop();
    }
    ServiceServer notStarted(pki.certFile, pki.keyFile, ServiceContent{kKey, kFormat, kPositions},
                             [](const std::string&) {});
    notStarted.Stop();
    notStarted.Run(); // returns at once after Stop
}

TEST(ServiceServer, UnreadableCertificateIsReported) {
    ServiceServer server("/nonexistent/cert.pem", "/nonexistent/key.pem",
                         ServiceContent{kKey, kFormat, kPositions}, [](const std::string&) {});
    EXPECT_FALSE(server.IsValid());
    EXPECT_EQ(server.Start("127.0.0.1", 0), -1);
}

} // namespace
} // namespace tarnwick
