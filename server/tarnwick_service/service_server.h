// The HTTPS side of tarnwick-service: one signed POST endpoint on the shared
// event-driven server core.
#pragma once

#include "server/common/https_server.h"
#include "server/common/log_sink.h"
#include "server/common/server_limits.h"
#include "server/tarnwick_service/service_config.h"
#include "server/tarnwick_service/service_request.h"

#include <string>

namespace tarnwick {

// One line per request: remote address, method, path, status, action and, for a
// refusal, its reason. The lookup key never appears: the action is only ever a known
// name, and a path that contains the key shows it replaced.
std::string AccessLogLine(const std::string& remoteAddress, const std::string& method,
                          const std::string& path, int status, const std::string& action,
                          const std::string& reason, const std::string& lookupKey);

class ServiceServer {
public:
    // `log` receives the access-log lines and the notes on connections closed by a
    // deadline, from the server's threads.
    ServiceServer(const std::string& certFile, const std::string& privateKeyFile,
                  ServiceContent content, LogSink log,
                  ServerLimits limits = DefaultServiceLimits());

    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // False when the certificate or the private key could not be loaded.
    bool IsValid() const { return m_server.IsValid(); }
    std::string Error() const { return m_server.Error(); }

    // Opens the listening socket; connections queue from here on. Port 0 picks a free
    // port. Returns the bound port, or -1.
    int Bind(const std::string& address, int port) { return m_server.Bind(address, port); }

    // Serves until Stop. Returns at once when Stop came first; false when serving could
    // not begin.
    bool Run() { return m_server.Run(); }

    // Ends Run from any thread, also one that has not started serving yet.
    void Stop() { m_server.Stop(); }

    // Bind, then Run on a thread of its own. Returns the port, or -1.
    int Start(const std::string& address, int port) { return m_server.Start(address, port); }

private:
    ServerHandlers Handlers();
    ServerResponse Logged(const ServerRequest& request, ServerResponse response,
                          const std::string& action) const;

    ServiceContent m_content;
    LogSink m_log;
    HttpsServer m_server; // last: its threads use the members above until it is destroyed
};

} // namespace tarnwick
