/*
 * Accepts loopback connections on one thread and hands each to a worker, which reads the request
 * head, counts a CONNECT by its port, and then either answers with an error status or copies bytes
 * both ways between the client and a second loopback socket. To stop, the destructor writes one
 * byte to a pipe that the threads poll beside their sockets; nobody reads it, so the pipe stays
 * readable and wakes them all. The workers and the query methods share the count map, so it is
 * used only under the mutex.
 */
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// A tunnel quiet this long on both sides is closed; a request head must arrive as fast.
constexpr int kIdleMs = 10000;
constexpr std::size_t kMaxHeadBytes = 8192;

// Loops because send may take only part of the bytes. A failed send ends the loop without telling
// the caller. MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
// SIGPIPE could end the whole test program.
void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// The port of "CONNECT 127.0.0.1:PORT HTTP/1.1"; 0 when the head is not such a request.
std::uint16_t ConnectPort(const std::string& head) {
    const std::string prefix = "CONNECT 127.0.0.1:";
    if (head.rfind(prefix, 0) != 0) {
        return 0;
    }
    const int port = std::atoi(head.c_str() + prefix.size());
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

} // namespace

ConnectProxy::ConnectProxy(Mode mode) : m_mode(mode) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("ConnectProxy: pipe failed");
    }
    m_wakeRead = pipeEnds[0];
    m_wakeWrite = pipeEnds[1];
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0 from the braces, so bind picks a free one and getsockname writes it back
    // into `address`.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("ConnectProxy: cannot listen");
    }
    m_port = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the pipe at once.
    m_acceptor = std::thread([this] { Accept(); });
}

ConnectProxy::~ConnectProxy() {
    const char stop = 's';
    static_cast<void>(::write(m_wakeWrite, &stop, 1));
    m_acceptor.join();
    // No worker starts any more: the acceptor has ended.
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    ::close(m_listener);
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

std::string ConnectProxy::Url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

int ConnectProxy::ConnectsTo(std::uint16_t port) const {
    const std::lock_guard lock(m_mutex);
    // find, not operator[], which would add an entry for a port that was never named and does not
    // work on a const map.
    const auto found = m_connects.find(port);
    return found != m_connects.end() ? found->second : 0;
}

int ConnectProxy::Connects() const {
    const std::lock_guard lock(m_mutex);
    int total = 0;
    for (const auto& [port, count] : m_connects) {
        total += count;
    }
    return total;
}

void ConnectProxy::Accept() {
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        // The pipe is checked before the accept, so a stop wins over a client that is already
        // waiting.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const std::lock_guard lock(m_mutex);
        // The worker closes `client` after Serve returns, so Serve can return at any point without
        // closing it.
        m_workers.emplace_back([this, client] {
            Serve(client);
            ::close(client);
        });
    }
}

void ConnectProxy::Serve(int client) {
    std::string head;
    char buffer[16384];
    // The blank line may be split between two reads, so the whole head is searched again after
    // each one.
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd fds[2] = {{client, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 2, kIdleMs) <= 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || head.size() > kMaxHeadBytes) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::uint16_t port = ConnectPort(head);
    if (port == 0) {
        SendAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    {
        const std::lock_guard lock(m_mutex);
        // Counted before the mode is checked and before the connect, so requests answered with 403
        // or 502 count too.
        ++m_connects[port];
    }
    if (m_mode == Mode::Refuse) {
        SendAll(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (server < 0 ||
        ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        if (server >= 0) {
            ::close(server);
        }
        return;
    }
    // Goes out before any relaying, so the client sees this status ahead of the server's first
    // bytes.
    SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Bytes the client sent after its head belong to the tunnel.
    SendAll(server, head.substr(head.find("\r\n\r\n") + 4));
    for (;;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        if (::poll(fds, 3, kIdleMs) <= 0 || (fds[2].revents & POLLIN) != 0) {
            break;
        }
        bool closed = false;
        for (int side = 0; side < 2; ++side) {
            // poll reports POLLHUP and POLLERR unasked, perhaps without POLLIN; the recv below
            // then returns the end or the error.
            if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
            // The end of either side ends both directions; the tunnel is never left half open.
            if (n <= 0) {
                closed = true;
                break;
            }
            SendAll(side == 0 ? server : client, std::string(buffer, static_cast<std::size_t>(n)));
        }
        if (closed) {
            break;
        }
    }
    ::close(server);
}

} // namespace tarnwick::test
