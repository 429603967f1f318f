// A scripted HTTP server on 127.0.0.1 for tests that check exact bytes.
//
// It listens on an ephemeral port, takes one connection at a time, reads the
// request (the head up to the blank line, then as many body bytes as its
// Content-Length says), records those bytes, and answers with a RawReply: raw
// bytes sent exactly as written, pauses and stalls, then a graceful close. It
// stops in its destructor, also in the middle of a pause or stall.
//
//   RawHttpServer server(RawReply().Send(RawResponse("200 OK", "", "hello")));
//   ... request server.Url("/path") ...
//   server.Requests()[0]  // "GET /path HTTP/1.0\r\nHost: ..."
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::test {

// What the server does on one connection after reading its request.
class RawReply {
public:
    struct Step {
        enum class Kind { Send, Pause, Stall };
        Kind kind;
        std::string bytes;               // Send
        std::chrono::milliseconds pause; // Pause
    };

    // Sends the bytes as they are.
    RawReply& Send(std::string bytes);
    // Waits before the next step.
    RawReply& Pause(std::chrono::milliseconds duration);
    // Sends nothing more and keeps the connection open until the client
    // closes it or the server stops.
    RawReply& Stall();

    const std::vector<Step>& Steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
};

// "HTTP/1.1 " + statusLine + CRLF, the header lines (each with its CRLF),
// Content-Length of the body, "Connection: close", a blank line and the body.
std::string RawResponse(const std::string& statusLine, const std::string& headerLines,
                        const std::string& body);

class RawHttpServer {
public:
    // Called on the server thread for each connection, with the recorded
    // request and the connection's number (0 for the first).
    using Handler = std::function<RawReply(const std::string& request, std::size_t index)>;

    explicit RawHttpServer(Handler handler);
    // Connection i gets replies[i]; once the list is used up, the last one again.
    explicit RawHttpServer(std::vector<RawReply> replies);
    explicit RawHttpServer(RawReply reply);
    ~RawHttpServer();

    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string Url(const std::string& path = "/") const;
    // "127.0.0.1:<port>", as a proxy address.
    std::string HostPort() const;

    // The bytes each connection sent, in order of arrival.
    std::vector<std::string> Requests() const;
    // Waits up to `timeout` until at least `count` requests were recorded.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void Serve();
    void Answer(int connection);
    bool WaitReadable(int fd, int timeoutMs) const;

    Handler m_handler;
    int m_listener = -1;
    int m_wakeRead = -1; // a byte on this pipe stops the server
    int m_wakeWrite = -1;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::vector<std::string> m_requests; // guarded by m_mutex
    std::thread m_thread;                // last member: started after, joined before the rest
};

} // namespace tarnwick::test
