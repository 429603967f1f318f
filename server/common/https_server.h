// The companion programs' HTTPS server: one event loop over libmicrohttpd (epoll, TLS by
// GnuTLS) that holds no thread for an idle or slow connection, with the limits of
// ServerLimits enforced on every connection. The programs supply what to answer; this
// file knows nothing of their protocols.
#pragma once

#include "server/common/log_sink.h"
#include "server/common/server_limits.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

using ServerFields = std::vector<std::pair<std::string, std::string>>;

struct ServerRequest {
    std::string remoteAddress; // numeric, without the port
    std::string method;
    std::string path;     // the target before "?", percent-decoded
    std::string target;   // the target as the client sent it
    ServerFields headers; // in the order received
    ServerFields query;   // the decoded name=value pairs of the query, repeats kept
    std::string body;     // empty while the head is screened

    // The first header of that name (ASCII case ignored), or null.
    const std::string* Header(std::string_view name) const;
    // The first query parameter of that name, or null.
    const std::string* Query(std::string_view name) const;
};

struct ServerResponse {
    int status = 200;
    std::string contentType = "text/plain";
    ServerFields headers; // besides Content-Type, Content-Length and Connection
    std::string body;

    // Ways to misbehave on purpose, for a stand-in server; a normal answer sets none.
    // Hold the answer back this long; Stop ends the wait at once and sends nothing.
    std::chrono::milliseconds delay{0};
    // After the delay, close the connection without any answer.
    bool noAnswer = false;
    // Announce the whole body but send only this many of its bytes, then close.
    std::optional<std::size_t> cutAfter;
    // Send the head at once, then the body one byte at a time with this pause between
    // bytes; Stop ends the drip and closes the connection.
    std::optional<std::chrono::milliseconds> dripInterval;
};

// What the server asks its program. Each is called on a server thread, never two at once
// for one connection; they must not block, since that would hold up other connections.
struct ServerHandlers {
    // Sees the head (no body yet) of each request within the header limits; an answer
    // refuses the request before its body is read. May be empty.
    std::function<std::optional<ServerResponse>(const ServerRequest& head)> screen;
    // Answers a whole request.
    std::function<ServerResponse(const ServerRequest& request)> answer;
    // The program's own form of a refusal that the server decides itself: 413 (body over
    // the limit), 431 (header over the limit) or 500 (a handler threw). Also the place to
    // log it.
    std::function<ServerResponse(const ServerRequest& head, int status)> refuse;
};

struct HttpsServerOptions {
    std::string certFile; // PEM certificate chain
    std::string keyFile;  // PEM private key, unencrypted
    ServerLimits limits;
    int threads = 1; // event loops, each serving its share of the connections
    // Connections closed by a deadline, one line each; may be empty.
    LogSink log;
    // Whether a connection stays open after a normal answer for the client's next
    // request (HTTP/1.1 keep-alive; an HTTP/1.0 client that does not ask for it still
    // gets its connection closed). Off, every answer says "Connection: close". A kept
    // connection waits for its next request under the request deadline again, counted
    // from the end of the answer; a refusal, a cut or a dripped answer always closes.
    bool keepAlive = false;
};

class HttpsServer {
public:
    HttpsServer(HttpsServerOptions options, ServerHandlers handlers);
    ~HttpsServer(); // stops serving and waits for Start's thread

    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // False when the certificate or key cannot be read or do not belong together;
    // Error() says which.
    bool IsValid() const;
    // What went wrong last: loading the files, binding, or starting to serve.
    std::string Error() const;

    // Opens the listening socket; connections queue from here on. Port 0 picks a free
    // port. Returns the bound port, or -1 with Error() set.
    int Bind(const std::string& address, int port);

    // Serves until Stop. Returns true at once when Stop came first, false (with Error()
    // set) when serving cannot begin.
    bool Run();

    // Ends Run from any thread but a handler's, also before Run has begun, and returns
    // once Run has closed every connection. Delayed answers are dropped unsent.
    void Stop();

    // Bind, then Run on a thread of its own. Returns the port, or -1.
    int Start(const std::string& address, int port);

    // Connections open right now (a figure for tests and monitoring).
    std::size_t OpenConnections() const;

    struct Connection;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_error;
    std::thread m_thread; // Start's thread; the destructor stops and joins it first
};

// Raises this process's soft limit of open files to its hard limit, so that the server
// can hold as many connections as ServerLimits allows. Returns the soft limit now in force.
long RaiseOpenFileLimit();

} // namespace tarnwick
