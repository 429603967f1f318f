// A loopback stand-in for the Safe Browsing Lookup API over HTTPS, for tests, demos and
// benchmarks: POST /v4/threatMatches:find?key=K and GET /v5/urls:search?urls=U&key=K
// answered in Google's form, with optional latency and injected faults.
#pragma once

#include "server/common/https_server.h"
#include "server/common/server_limits.h"
#include "server/lookup_standin/fault_rules.h"
#include "server/lookup_standin/threat_list.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick {

class ThreatIndex;

struct StandinOptions {
    std::string host = "127.0.0.1";
    int port = 0;                         // 0: an ephemeral port, see LookupStandin::Port()
    std::string certFile;                 // PEM server certificate
    std::string keyFile;                  // PEM private key of the certificate
    std::string apiKey;                   // the one accepted value of the "key" query parameter
    std::vector<Threat> threats;          // reported besides Google's test pages
    std::chrono::milliseconds latency{0}; // added before every lookup answer
    std::vector<FaultRule> faults;        // the first rule that applies to a request wins
    uint64_t faultSeed = 1;
    std::chrono::milliseconds stallLimit{std::chrono::minutes(5)}; // a stall ends here at most
    int threads = 2;                       // event loops serving the connections
    size_t maxBodyBytes = 8 * 1024 * 1024; // larger request bodies get 413
    // Deadlines and header and connection limits; its body limit is maxBodyBytes above.
    ServerLimits limits;
    // Receives one line per request (no newline); lines never hold the API key. May be
    // called from several threads at once; calls are serialised by the stand-in.
    std::function<void(const std::string&)> accessLog;
};

class LookupStandin {
public:
    explicit LookupStandin(StandinOptions options);
    ~LookupStandin(); // stops the server
    LookupStandin(const LookupStandin&) = delete;
    LookupStandin& operator=(const LookupStandin&) = delete;

    // Binds, starts serving on a thread of its own and returns true; false with StartError()
    // when the certificate or key cannot be loaded or the address cannot be bound. Sets the
    // process to ignore SIGPIPE, so that a client that hangs up cannot end the process.
    bool Start();
    const std::string& StartError() const { return m_startError; }
    int Port() const { return m_port.load(); }
    // Ends stalls and latencies at once, closes the listener, waits for the serving threads.
    void Stop();
    // Lookup requests received so far: POST /v4/threatMatches:find and GET /v5/urls:search
    // together, one counter that the fault rules' request numbers also follow.
    int RequestCount() const { return m_requestCount.load(); }

private:
    // Both run on the server's event loops and never block: latency, stalls and drips are
    // carried out by the server core from the answer's fields.
    ServerResponse Dispatch(const ServerRequest& req);
    ServerResponse Lookup(const ServerRequest& req, LookupApi api);
    ServerResponse Refuse(const ServerRequest& head, int status);
    void Log(const std::string& line);

    const StandinOptions m_options;
    std::unique_ptr<ThreatIndex> m_threats;
    std::string m_startError;
    std::atomic<int> m_port{0}; // set once serving began; the handlers read it
    std::atomic<int> m_requestCount{0};
    std::mutex m_logMutex;

    // Last: destroyed, and so stopped, before the members its handlers use.
    std::unique_ptr<HttpsServer> m_server;
};

} // namespace tarnwick
