/*
 * Answers loopback connections one after another on a single thread: each request is read and
 * recorded, the handler is asked for a reply, and the reply's steps are carried out on the socket.
 * Nearly all waiting goes through WaitReadable, which also polls the wake pipe. The destructor's
 * one byte in that pipe is never read, so every later wait fails as well and the thread runs to
 * its end. The recorded requests are shared with the test's threads under a mutex, and a condition
 * variable announces each new one.
 */
#include "raw_http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {
namespace {

// A client that sends nothing for this long has sent all it will.
constexpr int kRequestIdleMs = 5000;
// How long a closed-for-writing connection waits for the client to close.
constexpr int kDrainMs = 2000;

// Expects the head with the CRLF of its last header line. The name is matched in lower case
// together with the CRLF before it, so "X-Content-Length:" is not mistaken for it. No such header,
// or no digits after it, gives 0.
std::size_t ContentLength(const std::string& head) {
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) {
        return 0;
    }
    // 17 is the length of the text searched for: CRLF, the 14 characters of the name and the
    // colon.
    std::size_t pos = at + 17;
    while (pos < lower.size() && lower[pos] == ' ') {
        ++pos;
    }
    // "42" gives 4, then 4 * 10 + 2 = 42. No more digits are taken once the value reaches 2^30, so
    // a long run of them cannot overflow a 64-bit size.
    std::size_t length = 0;
    while (pos < lower.size() && std::isdigit(static_cast<unsigned char>(lower[pos])) &&
           length < (1u << 30)) {
        length = length * 10 + static_cast<std::size_t>(lower[pos] - '0');
        ++pos;
    }
    return length;
}

} // namespace

RawReply& RawReply::Send(std::string bytes) {
    m_steps.push_back({Step::Kind::Send, std::move(bytes), {}});
    return *this;
}

RawReply& RawReply::Pause(std::chrono::milliseconds duration) {
    m_steps.push_back({Step::Kind::Pause, {}, duration});
    return *this;
}

// Answer returns after a stall, so steps added behind this one are never run.
RawReply& RawReply::Stall() {
    m_steps.push_back({Step::Kind::Stall, {}, {}});
    return *this;
}

std::string RawResponse(const std::string& statusLine, const std::string& headerLines,
                        const std::string& body) {
    // The length is counted from the body, so "hello" gets Content-Length: 5. "Connection: close"
    // matches Serve, which answers one request per connection.
    return "HTTP/1.1 " + statusLine + "\r\n" + headerLines +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

RawHttpServer::RawHttpServer(std::vector<RawReply> replies)
    : RawHttpServer([replies = std::move(replies)](const std::string&, std::size_t index) {
          // With three replies, connections 0 to 4 get replies 0, 1, 2, 2, 2. An empty list is
          // handled first because its size() - 1 would wrap round; its connections get no bytes,
          // just the close.
          return replies.empty() ? RawReply() : replies[std::min(index, replies.size() - 1)];
      }) {}

RawHttpServer::RawHttpServer(RawReply reply)
    : RawHttpServer(std::vector<RawReply>{std::move(reply)}) {}

RawHttpServer::RawHttpServer(Handler handler) : m_handler(std::move(handler)) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        throw std::runtime_error("RawHttpServer: pipe failed");
    }
    m_wakeRead = pipeEnds[0];
    m_wakeWrite = pipeEnds[1];

    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (m_listener < 0 ||
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_listener, 16) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when a constructor throws, so the descriptors are closed
        // here.
        if (m_listener >= 0) {
            close(m_listener);
        }
        close(m_wakeRead);
        close(m_wakeWrite);
        throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

RawHttpServer::~RawHttpServer() {
    const char stop = 's';
    // The descriptors are closed only after the join, so the thread never polls one that is gone.
    static_cast<void>(write(m_wakeWrite, &stop, 1));
    m_thread.join();
    close(m_listener);
    close(m_wakeRead);
    close(m_wakeWrite);
}

std::string RawHttpServer::Url(const std::string& path) const {
    return "http://" + HostPort() + path;
}

std::string RawHttpServer::HostPort() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> RawHttpServer::Requests() const {
    const std::lock_guard lock(m_mutex);
    // A copy made under the lock, as the server thread may append meanwhile.
    return m_requests;
}

bool RawHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The count is tested before the first sleep too, so requests recorded before the call are
    // enough.
    return m_recorded.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

// Waits until `fd` is readable; false on time-out or when the server is stopping.
bool RawHttpServer::WaitReadable(int fd, int timeoutMs) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    // A hang-up or error on `fd` also counts as readable; the caller's next recv or accept4 then
    // reports it.
    return ready > 0 && fds[1].revents == 0 && fds[0].revents != 0;
}

void RawHttpServer::Serve() {
    while (WaitReadable(m_listener, -1)) {
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            Answer(connection);
            close(connection);
        }
    }
}

void RawHttpServer::Answer(int connection) {
    std::string request;
    std::size_t wanted = 0; // total bytes of head and body, once the head is complete
    char buffer[16384];
    while (wanted == 0 || request.size() < wanted) {
        if (!WaitReadable(connection, kRequestIdleMs)) {
            break;
        }
        const ssize_t got = recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
        const std::size_t headEnd = request.find("\r\n\r\n");
        if (wanted == 0 && headEnd != std::string::npos) {
            // With the blank line's CRLFs at offset 60 and a Content-Length of 5, this is 60 + 4 +
            // 5 = 69 bytes. The + 2 keeps the last header line's CRLF in the part searched.
            wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd + 2));
        }
    }
    std::size_t index = 0;
    {
        const std::lock_guard lock(m_mutex);
        // The size before the append is this connection's number. A request cut short by a
        // time-out or a close is recorded and answered too, even when it is empty.
        index = m_requests.size();
        m_requests.push_back(request);
    }
    m_recorded.notify_all();

    // Called without the lock, so a handler may itself call Requests().
    const RawReply reply = m_handler(request, index);
    for (const RawReply::Step& step : reply.Steps()) {
        if (step.kind == RawReply::Step::Kind::Send) {
            std::size_t sent = 0;
            while (sent < step.bytes.size()) {
                const ssize_t n = send(connection, step.bytes.data() + sent,
                                       step.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        } else if (step.kind == RawReply::Step::Kind::Pause) {
            pollfd wake{m_wakeRead, POLLIN, 0};
            // Only the wake pipe is polled: 0 means the whole pause went by, anything else ends
            // the reply.
            if (poll(&wake, 1, static_cast<int>(step.pause.count())) != 0) {
                return;
            }
        } else {
            // Stall: read and drop whatever comes until the client closes.
            while (WaitReadable(connection, -1) &&
                   recv(connection, buffer, sizeof(buffer), 0) > 0) {
            }
            return;
        }
    }
    // Close gracefully: stop writing, then let the client read everything
    // and close first, so that unread request bytes cannot turn into a reset.
    shutdown(connection, SHUT_WR);
    while (WaitReadable(connection, kDrainMs) && recv(connection, buffer, sizeof(buffer), 0) > 0) {
    }
}

} // namespace tarnwick::test
