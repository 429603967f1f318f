// Stress run against tarnwick-service on loopback: while hostile clients hold connections
// open from the source addresses 127.0.0.2 and up (idle TCP, TLS clients that drip their
// header, raw clients that drip a ClientHello, and a flood of header lines), fifty valid
// signed requests are sent from 127.0.0.1 one after another. Prints how long the valid
// requests took and how many failed, and the service's memory during and after the
// attack, beside the targets. Everything is bounded in time and count and stops by itself.
//
// With --attack slots it instead fills every connection slot: 4,100 idle TCP connections
// from 69 addresses of 127.0.0.0/24 (each address under its cap, every closed one opened
// again), then thirty valid requests from 127.0.0.1, in the same /24, one after another.
// It prints how many were answered, their latency and the service's memory. It needs about
// 4,200 open files; it raises its own soft limit to the hard one (`ulimit -Hn`).
//
// With --attack churn it holds 5,000 idle TCP connections, one per source address across
// the twenty /24 networks 127.10.0.0 to 127.10.19.0 (so under every per-address and
// per-network cap, and past the total), each opened again as soon as the service closes it,
// while sixty valid requests go one after another from 127.0.0.1. It samples the service's
// VmRSS, VmHWM and open descriptors, prints the valid requests' latency and the RSS right
// after the attack and after the settle time. It needs about 5,100 open files.
//
// The attacks share the clients, the service child and the figures, so they stay in one
// file, longer than most.
//
//   tarnwick-service-stress [--attack slots|churn] starts the built service itself
//   tarnwick-service-stress --port N --pid P --ca FILE [--signature-positions LIST]
//                                                  attacks one that runs already
#include "bench_pki.h"
#include "protocol/service_envelope.h"
#include "tarnwick/build_settings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kIdleConnections = 1000;
constexpr int kTlsDrippers = 200;
constexpr int kHelloDrippers = 50;
constexpr int kFloodLines = 1000000;
constexpr int kValidRequests = 50;
constexpr auto kDripPause = 4s;
// Connections per source address: below the service's default cap of 64 a address, so
// that the attack reaches the server instead of being turned away at accept.
constexpr int kPerAddress = 25;
constexpr char kLookupKey[] = "stress-lookup-key";
constexpr int kSlotConnections = 4100;
constexpr int kSlotAddresses = 69;
constexpr int kSlotValidRequests = 30;
constexpr int kChurnNetworks = 20;
constexpr int kChurnPerNetwork = 250;
constexpr int kChurnConnections = kChurnNetworks * kChurnPerNetwork;
constexpr int kChurnValidRequests = 60;

struct Settings {
    std::string serviceProgram = TARNWICK_SERVICE_EXE;
    int port = 0;
    pid_t pid = 0;
    std::string caFile;
    std::array<int, 10> positions = built_in::kSignaturePositions;
    std::chrono::seconds attack{45};
    std::chrono::seconds settle{30};
    std::string kind = "mixed"; // --attack mixed|slots|churn
};

// 127.0.0.2, 127.0.0.3, ... for client number i of a group that starts at `first`.
std::string SourceAddress(int first, int i) {
    const int n = first + i / kPerAddress;
    return "127.0." + std::to_string(n / 250) + "." + std::to_string(2 + n % 250);
}

int ConnectFrom(const std::string& source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// True when the peer has closed the connection (or it failed); reads and drops any data.
bool PeerClosed(int fd) {
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

struct MemoryFigures {
    long startKb = 0;
    long peakKb = 0; // highest VmRSS seen while attacking
    long hwmKb = 0;  // VmHWM at the end of the attack
    long afterKb = 0;
};

long StatusField(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field) + 1);
        }
    }
    return -1;
}

// The attackers and the valid client share these; each attacker runs until `end`.
struct Attack {
    Settings settings;
    Clock::time_point end;
    std::atomic<bool> stop{false};
    std::atomic<long> idleOpened{0};
    std::atomic<long> tlsOpened{0};
    std::atomic<long> helloOpened{0};
    std::atomic<long> floods{0};
    std::atomic<long> floodLinesBeforeRefusal{0};
    std::atomic<long> connectFailures{0};

    bool Running() const { return !stop && Clock::now() < end; }
};

// Holds `count` TCP connections that never send a byte, `connect(i)` making the i-th;
// each one the service closes (or that failed to connect) is opened again at once.
void HoldIdleConnections(Attack& a, int count, const std::function<int(int)>& connect) {
    std::vector<int> fds(static_cast<std::size_t>(count), -1);
    const auto open = [&](int i) {
        fds[i] = connect(i);
        (fds[i] >= 0 ? a.idleOpened : a.connectFailures)++;
    };
    for (int i = 0; i < count && a.Running(); ++i) {
        open(i);
    }
    std::vector<pollfd> polls(fds.size());
    while (a.Running()) {
        for (int i = 0; i < count; ++i) {
            polls[i] = {fds[i], POLLIN, 0};
        }
        poll(polls.data(), polls.size(), 100);
        for (int i = 0; i < count && a.Running(); ++i) {
            if (fds[i] < 0 || (polls[i].revents != 0 && PeerClosed(fds[i]))) {
                if (fds[i] >= 0) {
                    close(fds[i]);
                }
                open(i);
            }
        }
    }
    for (const int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// 1,000 TCP connections that never send a byte; each one the service closes is opened
// again at once.
void IdleAttacker(Attack& a) {
    HoldIdleConnections(a, kIdleConnections,
                        [&a](int i) { return ConnectFrom(SourceAddress(0, i), a.settings.port); });
}

// 4,100 TCP connections that never send a byte, from 127.0.0.2 to 127.0.0.70 in turn; each
// one the service closes is opened again at once.
void SlotAttacker(Attack& a) {
    HoldIdleConnections(a, kSlotConnections, [&a](int i) {
        return ConnectFrom("127.0.0." + std::to_string(2 + i % kSlotAddresses), a.settings.port);
    });
}

// 127.10.N.1 to 127.10.N.250 for connection i: one address each, 250 to a /24.
std::string ChurnAddress(int i) {
    return "127.10." + std::to_string(i / kChurnPerNetwork) + "." +
           std::to_string(1 + i % kChurnPerNetwork);
}

// A TCP connection from `source` whose connect goes on in the background, so that one
// attacker thread can reopen connections faster than the service accepts them.
int ConnectInBackground(const std::string& source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

// 5,000 TCP connections that never send a byte, one per address of twenty /24 networks;
// each one the service closes (or that fails to connect) is opened again at once.
void ChurnAttacker(Attack& a) {
    HoldIdleConnections(a, kChurnConnections, [&a](int i) {
        return ConnectInBackground(ChurnAddress(i), a.settings.port);
    });
}

// TLS clients that finish the handshake, send a request line and then one header byte
// every four seconds.
void TlsDripAttacker(Attack& a) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    struct Client {
        int fd = -1;
        SSL* ssl = nullptr;
    };
    std::vector<Client> clients(kTlsDrippers);
    const auto drop = [](Client& c) {
        if (c.ssl != nullptr) {
            SSL_free(c.ssl);
        }
        if (c.fd >= 0) {
            close(c.fd);
        }
        c = Client{};
    };
    const auto open = [&](int i) {
        Client& c = clients[i];
        c.fd = ConnectFrom(SourceAddress(100, i), a.settings.port);
        if (c.fd < 0) {
            ++a.connectFailures;
            return;
        }
        c.ssl = SSL_new(ctx.get());
        SSL_set_fd(c.ssl, c.fd);
        const std::string line = "POST /Tarnwick/main.php HTTP/1.1\r\n";
        if (SSL_connect(c.ssl) != 1 ||
            SSL_write(c.ssl, line.data(), static_cast<int>(line.size())) <= 0) {
            ++a.connectFailures;
            drop(c);
            return;
        }
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
        ++a.tlsOpened;
    };
    for (int i = 0; i < kTlsDrippers && a.Running(); ++i) {
        open(i);
    }
    auto nextDrip = Clock::now() + kDripPause;
    while (a.Running()) {
        std::vector<pollfd> polls;
        for (const Client& c : clients) {
            polls.push_back({c.fd, POLLIN, 0});
        }
        poll(polls.data(), polls.size(), 100);
        const bool drip = Clock::now() >= nextDrip;
        for (int i = 0; i < kTlsDrippers && a.Running(); ++i) {
            Client& c = clients[i];
            bool closed = c.ssl == nullptr;
            if (!closed && polls[i].revents != 0) {
                char buffer[4096];
                const int n = SSL_read(c.ssl, buffer, sizeof buffer);
                closed = n <= 0 && SSL_get_error(c.ssl, n) != SSL_ERROR_WANT_READ;
            }
            if (!closed && drip) {
                closed = SSL_write(c.ssl, "X", 1) <= 0;
            }
            if (closed) {
                drop(c);
                open(i);
            }
        }
        if (drip) {
            nextDrip = Clock::now() + kDripPause;
        }
    }
    for (Client& c : clients) {
        drop(c);
    }
}

// A real ClientHello, made by OpenSSL into memory.
std::string MakeClientHello() {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in, out); // ssl owns both
    SSL_set_tlsext_host_name(ssl.get(), "localhost");
    SSL_connect(ssl.get()); // wants to read the ServerHello; the ClientHello is in `out`
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    return std::string(data, static_cast<std::size_t>(std::max(0L, size)));
}

// Raw TCP clients that send a ClientHello one byte every four seconds.
void HelloDripAttacker(Attack& a) {
    const std::string hello = MakeClientHello();
    std::vector<int> fds(kHelloDrippers, -1);
    std::vector<std::size_t> sent(kHelloDrippers, 0);
    const auto open = [&](int i) {
        fds[i] = ConnectFrom(SourceAddress(200, i), a.settings.port);
        sent[i] = 0;
        (fds[i] >= 0 ? a.helloOpened : a.connectFailures)++;
    };
    for (int i = 0; i < kHelloDrippers; ++i) {
        open(i);
    }
    auto nextDrip = Clock::now();
    while (a.Running()) {
        std::vector<pollfd> polls;
        for (const int fd : fds) {
            polls.push_back({fd, POLLIN, 0});
        }
        poll(polls.data(), polls.size(), 100);
        const bool drip = Clock::now() >= nextDrip;
        for (int i = 0; i < kHelloDrippers && a.Running(); ++i) {
            bool closed = fds[i] < 0 || (polls[i].revents != 0 && PeerClosed(fds[i]));
            if (!closed && drip && sent[i] < hello.size()) {
                closed = send(fds[i], hello.data() + sent[i], 1, MSG_NOSIGNAL) != 1;
                ++sent[i];
            }
            if (closed) {
                if (fds[i] >= 0) {
                    close(fds[i]);
                }
                open(i);
            }
        }
        if (drip) {
            nextDrip = Clock::now() + kDripPause;
        }
    }
    for (const int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// One TLS client at a time sends a request head of a million header lines as fast as the
// service takes them; when the service refuses, the next flood starts.
void HeaderFloodAttacker(Attack& a) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                          SSL_CTX_free);
    std::string block;
    for (int i = 0; i < 1000; ++i) {
        block += "X-Flood-" + std::to_string(i) + ": v\r\n";
    }
    while (a.Running()) {
        const int fd = ConnectFrom(SourceAddress(240, 0), a.settings.port);
        if (fd < 0) {
            ++a.connectFailures;
            std::this_thread::sleep_for(100ms);
            continue;
        }
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
        SSL_set_fd(ssl.get(), fd);
        long lines = 0;
        if (SSL_connect(ssl.get()) == 1) {
            ++a.floods;
            const std::string line = "POST /Tarnwick/main.php HTTP/1.1\r\n";
            SSL_write(ssl.get(), line.data(), static_cast<int>(line.size()));
            while (lines < kFloodLines && a.Running() &&
                   SSL_write(ssl.get(), block.data(), static_cast<int>(block.size())) > 0) {
                lines += 1000;
            }
            a.floodLinesBeforeRefusal = lines;
        }
        ssl.reset();
        close(fd);
        std::this_thread::sleep_for(200ms);
    }
}

struct ValidResults {
    std::vector<double> millis; // of the requests that succeeded
    int failures = 0;
    std::vector<std::string> failureNotes;
};

size_t AppendBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The signed get_request_format request, as the program sends it, over libcurl: `count`
// of them spread evenly until `until`.
ValidResults SendValidRequests(const Attack& a, Clock::time_point until, int count) {
    ValidResults results;
    const std::string payload =
        BuildServicePayload(ServiceBodyText("stress", "get_request_format"), a.settings.positions);
    const std::string url =
        "https://127.0.0.1:" + std::to_string(a.settings.port) + "/Tarnwick/main.php";
    const auto spacing = (until - Clock::now()) / count;
    for (int i = 0; i < count; ++i) {
        const auto due = Clock::now() + spacing;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
        std::string body;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, a.settings.caFile.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_INTERFACE, "127.0.0.1");
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 20000L);
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &AppendBody);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
        const auto start = Clock::now();
        const CURLcode rc = curl_easy_perform(curl.get());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (rc == CURLE_OK && status == 200 && body.find("key=") != std::string::npos) {
            results.millis.push_back(ms);
        } else {
            ++results.failures;
            results.failureNotes.push_back(std::string(curl_easy_strerror(rc)) + ", status " +
                                           std::to_string(status));
        }
        std::this_thread::sleep_until(due);
    }
    return results;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// The service started by this program: killed by its PID when this object goes.
class ServiceChild {
public:
    ServiceChild(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDERR_FILENO);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string text;
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline && text.find('\n') == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(n));
            }
        }
        close(out[0]);
        const std::size_t colon = text.rfind(':');
        if (text.rfind("listening on https://", 0) == 0 && colon != std::string::npos) {
            m_port = std::atoi(text.c_str() + colon + 1);
        }
    }
    ~ServiceChild() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 500 && waitpid(m_pid, nullptr, WNOHANG) != m_pid; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

std::optional<Settings> ParseArguments(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (flag == "--port") {
            s.port = std::atoi(value.c_str());
        } else if (flag == "--pid") {
            s.pid = std::atoi(value.c_str());
        } else if (flag == "--ca") {
            s.caFile = value;
        } else if (flag == "--service") {
            s.serviceProgram = value;
        } else if (flag == "--attack-seconds") {
            s.attack = std::chrono::seconds(std::clamp(std::atoi(value.c_str()), 10, 600));
        } else if (flag == "--settle-seconds") {
            s.settle = std::chrono::seconds(std::clamp(std::atoi(value.c_str()), 0, 600));
        } else if (flag == "--attack") {
            if (value != "slots" && value != "mixed" && value != "churn") {
                return std::nullopt;
            }
            s.kind = value;
        } else if (flag == "--signature-positions") {
            std::stringstream list(value);
            std::string item;
            for (int& position : s.positions) {
                if (!std::getline(list, item, ',')) {
                    return std::nullopt;
                }
                position = std::atoi(item.c_str());
            }
        } else {
            return std::nullopt;
        }
    }
    if ((s.port != 0) != (s.pid != 0) || (s.port != 0 && s.caFile.empty())) {
        return std::nullopt;
    }
    return s;
}

// Every slot taken by idle connections, then the valid requests; prints the figures and
// returns 0 when all targets are met.
int RunSlotAttack(const Settings& settings) {
    const long startKb = StatusField(settings.pid, "VmRSS:");
    Attack attack;
    attack.settings = settings;
    attack.end = Clock::now() + settings.attack;
    std::thread attacker([&] { SlotAttacker(attack); });
    // The valid requests start once every idle connection has been opened (or after 20 s).
    const auto filled = Clock::now() + 20s;
    while (attack.idleOpened < kSlotConnections && Clock::now() < filled) {
        std::this_thread::sleep_for(10ms);
    }
    const double fillSeconds =
        std::chrono::duration<double>(Clock::now() - (attack.end - settings.attack)).count();
    long peakKb = StatusField(settings.pid, "VmRSS:");
    const ValidResults valid = SendValidRequests(attack, Clock::now() + 10s, kSlotValidRequests);
    peakKb = std::max(peakKb, StatusField(settings.pid, "VmRSS:"));
    const long hwmKb = StatusField(settings.pid, "VmHWM:");
    attack.stop = true;
    attacker.join();

    const int answered = static_cast<int>(valid.millis.size());
    const double p50 = Percentile(valid.millis, 0.5);
    const double p99 = Percentile(valid.millis, 0.99);
    std::printf("slot attack: %d idle TCP from %d addresses of 127.0.0.0/24 opened in %.1f s; "
                "%ld opened in all (reconnects included), %ld connects failed\n",
                kSlotConnections, kSlotAddresses, fillSeconds, attack.idleOpened.load(),
                attack.connectFailures.load());
    std::printf("valid requests from 127.0.0.1: %d of %d answered, p50 %.1f ms, p99 %.1f ms, "
                "max %.1f ms\n",
                answered, kSlotValidRequests, p50, p99, Percentile(valid.millis, 1.0));
    for (const std::string& note : valid.failureNotes) {
        std::printf("  failed: %s\n", note.c_str());
    }
    std::printf("service RSS: start %.1f MB, %.1f MB while attacked, VmHWM %.1f MB\n",
                static_cast<double>(startKb) / 1024, static_cast<double>(peakKb) / 1024,
                static_cast<double>(hwmKb) / 1024);
    const bool enough = answered >= kSlotValidRequests - 1;
    const bool fast = answered > 0 && p99 <= 1000;
    const bool small = hwmKb <= 100 * 1024;
    std::printf("targets: >= %d of %d answered %s, p99 <= 1000 ms %s, VmHWM <= 100 MB %s\n",
                kSlotValidRequests - 1, kSlotValidRequests, enough ? "met" : "MISSED",
                fast ? "met" : "MISSED", small ? "met" : "MISSED");
    return enough && fast && small ? 0 : 1;
}

long OpenDescriptors(pid_t pid) {
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++count;
    }
    return error ? -1 : count;
}

// The churn attack with valid requests throughout; prints the figures and returns 0 when
// all targets are met.
int RunChurnAttack(const Settings& settings) {
    const double mb = 1024;
    const long startKb = StatusField(settings.pid, "VmRSS:");
    Attack attack;
    attack.settings = settings;
    attack.end = Clock::now() + settings.attack;
    long peakKb = startKb;
    long peakFds = 0;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            peakKb = std::max(peakKb, StatusField(settings.pid, "VmRSS:"));
            peakFds = std::max(peakFds, OpenDescriptors(settings.pid));
            std::this_thread::sleep_for(100ms);
        }
    });
    std::thread attacker([&] { ChurnAttacker(attack); });
    // The valid requests start once the attack has built up, and end before it does.
    std::this_thread::sleep_for(3s);
    const ValidResults valid = SendValidRequests(attack, attack.end - 2s, kChurnValidRequests);
    attacker.join();
    sampling = false;
    sampler.join();
    const long hwmKb = StatusField(settings.pid, "VmHWM:");
    std::this_thread::sleep_for(2s);
    const long endKb = StatusField(settings.pid, "VmRSS:");
    const long endFds = OpenDescriptors(settings.pid);
    std::this_thread::sleep_for(settings.settle);
    const long afterKb = StatusField(settings.pid, "VmRSS:");

    const int answered = static_cast<int>(valid.millis.size());
    const double p50 = Percentile(valid.millis, 0.5);
    const double p99 = Percentile(valid.millis, 0.99);
    std::printf("churn attack: %d idle TCP, one per address of 127.10.0-%d.1-%d, for %lld s; "
                "%ld opened in all (reconnects included), %ld connects failed\n",
                kChurnConnections, kChurnNetworks - 1, kChurnPerNetwork,
                static_cast<long long>(settings.attack.count()), attack.idleOpened.load(),
                attack.connectFailures.load());
    std::printf("valid requests from 127.0.0.1: %d of %d answered, p50 %.1f ms, p99 %.1f ms, "
                "max %.1f ms\n",
                answered, kChurnValidRequests, p50, p99, Percentile(valid.millis, 1.0));
    for (const std::string& note : valid.failureNotes) {
        std::printf("  failed: %s\n", note.c_str());
    }
    std::printf("service: RSS start %.1f MB, peak %.1f MB while attacked, VmHWM %.1f MB, "
                "at most %ld descriptors; 2 s after: RSS %.1f MB, %ld descriptors; %lld s "
                "later: RSS %.1f MB\n",
                static_cast<double>(startKb) / mb, static_cast<double>(peakKb) / mb,
                static_cast<double>(hwmKb) / mb, peakFds, static_cast<double>(endKb) / mb, endFds,
                static_cast<long long>(settings.settle.count()), static_cast<double>(afterKb) / mb);
    const bool all = answered == kChurnValidRequests;
    const bool fast = answered > 0 && p99 <= 1000;
    const bool small = hwmKb <= 100 * 1024;
    const bool back = afterKb - startKb <= 10 * 1024;
    std::printf("targets: all answered %s, p99 <= 1000 ms %s, VmHWM <= 100 MB %s, back within "
                "10 MB of start %s\n",
                all ? "met" : "MISSED", fast ? "met" : "MISSED", small ? "met" : "MISSED",
                back ? "met" : "MISSED");
    return all && fast && small && back ? 0 : 1;
}

int Main(int argc, char** argv) {
    std::optional<Settings> parsed = ParseArguments(argc, argv);
    if (!parsed) {
        std::fprintf(
            stderr,
            "usage: tarnwick-service-stress [--service PROGRAM] [--attack mixed|slots|churn] "
            "[--attack-seconds N] [--settle-seconds N]\n"
            "       tarnwick-service-stress --port N --pid PID --ca FILE "
            "[--signature-positions LIST] [--attack mixed|slots|churn] [--attack-seconds N] "
            "[--settle-seconds N]\n");
        return 2;
    }
    Settings settings = *parsed;
    std::signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    const int needed = settings.kind == "slots" ? kSlotConnections + 100
                       : settings.kind == "churn"
                           ? kChurnConnections + 100
                           : kIdleConnections + kTlsDrippers + kHelloDrippers + 100;
    if (files.rlim_cur < static_cast<rlim_t>(needed)) {
        std::fprintf(stderr, "only %ld open files allowed; raise the hard limit\n",
                     static_cast<long>(files.rlim_cur));
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);

    std::unique_ptr<ServiceChild> child;
    std::string workFolder;
    if (settings.port == 0) {
        char pattern[] = "/tmp/tarnwick-stress-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return 1;
        }
        workFolder = pattern;
        std::string error;
        const std::optional<BenchPki> pki = MakeBenchPki(workFolder, error);
        if (!pki) {
            std::fprintf(stderr, "cannot make the certificates: %s\n", error.c_str());
            return 1;
        }
        std::ofstream(workFolder + "/key.txt") << kLookupKey << "\n";
        std::string positions;
        for (const int p : settings.positions) {
            positions += (positions.empty() ? "" : ",") + std::to_string(p);
        }
        child = std::make_unique<ServiceChild>(
            settings.serviceProgram,
            std::vector<std::string>{"--cert", pki->certFile, "--private-key", pki->keyFile,
                                     "--lookup-key-file", workFolder + "/key.txt", "--port", "0",
                                     "--signature-positions", positions});
        if (child->Port() <= 0) {
            std::fprintf(stderr, "the service did not start\n");
            return 1;
        }
        settings.port = child->Port();
        settings.pid = child->Pid();
        settings.caFile = pki->caFile;
        std::this_thread::sleep_for(1s);
    }

    if (settings.kind != "mixed") {
        const int status =
            settings.kind == "slots" ? RunSlotAttack(settings) : RunChurnAttack(settings);
        child.reset();
        if (!workFolder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(workFolder, ignored);
        }
        curl_global_cleanup();
        return status;
    }

    MemoryFigures memory;
    memory.startKb = StatusField(settings.pid, "VmRSS:");
    std::printf("tarnwick-service-stress: service pid %d on 127.0.0.1:%d, RSS %.1f MB; "
                "attacking for %lld s\n",
                static_cast<int>(settings.pid), settings.port,
                static_cast<double>(memory.startKb) / 1024,
                static_cast<long long>(settings.attack.count()));
    std::fflush(stdout);

    Attack attack;
    attack.settings = settings;
    attack.end = Clock::now() + settings.attack;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            memory.peakKb = std::max(memory.peakKb, StatusField(settings.pid, "VmRSS:"));
            std::this_thread::sleep_for(100ms);
        }
    });
    std::vector<std::thread> attackers;
    attackers.emplace_back([&] { IdleAttacker(attack); });
    attackers.emplace_back([&] { TlsDripAttacker(attack); });
    attackers.emplace_back([&] { HelloDripAttacker(attack); });
    attackers.emplace_back([&] { HeaderFloodAttacker(attack); });

    // The valid requests start once the attack has built up, and end before it does.
    std::this_thread::sleep_for(3s);
    const ValidResults valid = SendValidRequests(attack, attack.end - 2s, kValidRequests);
    for (std::thread& t : attackers) {
        t.join();
    }
    sampling = false;
    sampler.join();
    memory.hwmKb = StatusField(settings.pid, "VmHWM:");

    std::this_thread::sleep_for(settings.settle);
    memory.afterKb = StatusField(settings.pid, "VmRSS:");

    const double p50 = Percentile(valid.millis, 0.5);
    const double p99 = Percentile(valid.millis, 0.99);
    const double mb = 1024;
    std::printf("attack: %ld idle TCP, %ld TLS header drippers, %ld ClientHello drippers "
                "opened (reconnects included), %ld header floods (last refused after %ld "
                "lines), %ld connects failed\n",
                attack.idleOpened.load(), attack.tlsOpened.load(), attack.helloOpened.load(),
                attack.floods.load(), attack.floodLinesBeforeRefusal.load(),
                attack.connectFailures.load());
    std::printf("valid requests: %d sent, %d failed, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                kValidRequests, valid.failures, p50, p99, Percentile(valid.millis, 1.0));
    for (const std::string& note : valid.failureNotes) {
        std::printf("  failed: %s\n", note.c_str());
    }
    std::printf("service RSS: start %.1f MB, peak %.1f MB while attacked (VmHWM %.1f MB), "
                "%.1f MB %lld s after\n",
                static_cast<double>(memory.startKb) / mb, static_cast<double>(memory.peakKb) / mb,
                static_cast<double>(memory.hwmKb) / mb, static_cast<double>(memory.afterKb) / mb,
                static_cast<long long>(settings.settle.count()));
    const bool noFailures = valid.failures == 0;
    const bool fast = !valid.millis.empty() && p99 <= 1000;
    const bool small = memory.peakKb <= 100 * 1024;
    const bool back = memory.afterKb - memory.startKb <= 10 * 1024;
    std::printf("targets: no failed request %s, p99 <= 1000 ms %s, peak RSS <= 100 MB %s, "
                "back within 10 MB of start %s\n",
                noFailures ? "met" : "MISSED", fast ? "met" : "MISSED", small ? "met" : "MISSED",
                back ? "met" : "MISSED");

    child.reset();
    if (!workFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(workFolder, ignored);
    }
    curl_global_cleanup();
    return noFailures && fast && small && back ? 0 : 1;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    return tarnwick::bench::Main(argc, argv);
}
