// The HTTPS side of tarnwick-service: one signed POST endpoint over cpp-httplib.
#pragma once

#include "service_request.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace tarnwick {

inline constexpr std::size_t kMaxServiceBody = 64 * 1024;

// Receives one finished access-log line (no line break). Called from the server's
// worker threads, possibly at the same time.
using LogSink = std::function<void(const std::string& line)>;

// Writes each line to standard error, one whole line at a time.
LogSink StandardErrorLog();

// One line per request: remote address, method, path, status, action and, for a
// refusal, its reason. The lookup key never appears: the action is only ever a known
// name, and a path that contains the key shows it replaced.
std::string AccessLogLine(const std::string& remoteAddress, const std::string& method,
                          const std::string& path, int status, const std::string& action,
                          const std::string& reason, const std::string& lookupKey);

class ServiceServer {
public:
    ServiceServer(const std::string& certFile, const std::string& privateKeyFile,
                  ServiceContent content, LogSink log);
    ~ServiceServer(); // stops the server and waits for Start's thread

    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // False when the certificate or the private key could not be loaded.
    bool IsValid() const;

    // Opens the listening socket; connections queue from here on. Port 0 picks a free
    // port. Returns the bound port, or -1.
    int Bind(const std::string& address, int port);

    // Serves until Stop. Returns at once when Stop came first.
    void Run();

    // Ends Run from any thread, also one that has not started serving yet.
    void Stop();

    // Bind, then Run on a thread of its own. Returns the port, or -1.
    int Start(const std::string& address, int port);

private:
    ServiceContent m_content;
    LogSink m_log;
    std::unique_ptr<httplib::SSLServer> m_server;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bStopRequested = false;
    bool m_bServing = false;

    std::thread m_thread; // Start's thread; the destructor stops and joins it first
};

} // namespace tarnwick
