// A loopback stand-in for the Safe Browsing API over HTTPS, for tests, demos and
// benchmarks: POST /v4/threatMatches:find?key=K, GET /v5/urls:search?urls=U&key=K and the
// local-list requests GET /v5/hashList/{name}, /v5/hashLists:batchGet and
// /v5/hashes:search, and Web Risk's GET /v1/uris:search, answered in Google's form, with
// optional latency and injected faults.
#pragma once

#include "server/common/https_server.h"
#include "server/common/server_limits.h"
#include "server/lookup_standin/fault_rules.h"
#include "server/lookup_standin/lookup_answer.h"
#include "server/lookup_standin/threat_list.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct ServedThreats;

// The server core's limits, with room in the request line for a hashes:search that asks
// the most prefixes allowed (about 26 KB of query).
inline ServerLimits StandinDefaultLimits() {
    ServerLimits limits;
    limits.maxHeaderBytes = 64 * 1024;
    return limits;
}

struct StandinOptions {
    std::string host = "127.0.0.1";
    int port = 0;                // 0: an ephemeral port, see LookupStandin::Port()
    std::string certFile;        // PEM server certificate
    std::string keyFile;         // PEM private key of the certificate
    std::string apiKey;          // the one accepted value of the "key" query parameter
    std::vector<Threat> threats; // reported besides Google's test pages
    // The file `threats` came from, or empty. When set, the stand-in reads it again once
    // its modification time or size changes, looking at most once every threatsRecheck,
    // on API requests; each hash list whose prefixes changed gets a new version.
    std::string threatsFile;
    std::chrono::milliseconds threatsRecheck{1000};
    std::chrono::seconds listWait{1800};          // the hash lists' minimumWaitDuration
    UrlMatching urlMatching = UrlMatching::Exact; // how urls:search matches a sent URL
    std::chrono::milliseconds latency{0};         // added before every lookup answer
    std::vector<FaultRule> faults;                // the first rule that applies to a request wins
    uint64_t faultSeed = 1;
    std::chrono::milliseconds stallLimit{std::chrono::minutes(5)}; // a stall ends here at most
    int threads = 2;                       // event loops serving the connections
    bool keepAlive = false;                // HTTP/1.1 keep-alive (HttpsServerOptions)
    size_t maxBodyBytes = 8 * 1024 * 1024; // larger request bodies get 413
    // Deadlines and header and connection limits; its body limit is maxBodyBytes above.
    ServerLimits limits = StandinDefaultLimits();
    // Receives one line per request (no newline); lines never hold the API key. May be
    // called from several threads at once; calls are serialised by the stand-in.
    std::function<void(const std::string&)> accessLog;
    // Ends each API request's line with " at=MS", the milliseconds since the stand-in was
    // made, so that a client's calls per window can be counted.
    bool logTimes = false;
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
    // API requests received so far: v4 and v5 lookups and the local-list requests
    // together, one counter that the fault rules' request numbers also follow.
    int RequestCount() const { return m_requestCount.load(); }

private:
    // Both run on the server's event loops and never block: latency, stalls and drips are
    // carried out by the server core from the answer's fields.
    ServerResponse Dispatch(const ServerRequest& req);
    ServerResponse Lookup(const ServerRequest& req, LookupApi api);
    ServerResponse Refuse(const ServerRequest& head, int status);
    LookupAnswer Answer(const ServerRequest& req, LookupApi api);
    void Log(const std::string& line);
    // Reads the threats file again when it changed; skipped when another thread is at it.
    void ReloadThreatsIfChanged();
    std::shared_ptr<const ServedThreats> Served() const;

    const StandinOptions m_options;
    const std::chrono::steady_clock::time_point m_made = std::chrono::steady_clock::now();
    std::string m_startError;

    mutable std::mutex m_servedMutex; // guards m_served, held only to copy or swap it
    std::shared_ptr<const ServedThreats> m_served;
    std::mutex m_reloadMutex; // one reload at a time; guards the two members below
    std::optional<std::chrono::steady_clock::time_point> m_lastCheck;
    std::string m_fileStamp;    // the threats file's modification time and size when read
    std::atomic<int> m_port{0}; // set once serving began; the handlers read it
    std::atomic<int> m_requestCount{0};
    std::mutex m_logMutex;

    // Last: destroyed, and so stopped, before the members its handlers use.
    std::unique_ptr<HttpsServer> m_server;
};

} // namespace tarnwick
