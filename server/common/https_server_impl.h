// The inner workings of HttpsServer that its source files share: one accepted
// connection, the server's state under its mutex, and the libmicrohttpd callbacks. The
// public interface is https_server.h; this header is for server/common's own files.
// https_server.cpp starts and stops the event loops, https_server_events.cpp follows
// connections as they open and close, https_server_exchange.cpp reads requests and sends
// answers, https_server_watchdog.cpp enforces the deadlines and wakes delayed answers, and
// https_server_tls.cpp holds what touches GnuTLS.
#pragma once

#include "server/common/connection_slots.h"
#include "server/common/https_server.h"

#include <atomic>
#include <gnutls/gnutls.h>
#include <map>
#include <microhttpd.h>
#include <unordered_set>

namespace tarnwick {

using Clock = std::chrono::steady_clock;

// Where a request stands. Only the connection's event-loop thread reads or changes it.
enum class Phase { Head, Body, Delayed, Answered };

// One accepted connection, from libmicrohttpd's "started" notice to its "closed" notice.
struct HttpsServer::Connection {
    MHD_Connection* mhd = nullptr;
    int fd = -1;
    std::string remoteAddress;
    // When the connection was accepted or, on a kept connection, when its last answer
    // went out: the request deadline counts from here. Guarded by Impl::mutex.
    Clock::time_point accepted;
    // Read by the watchdog and by the accepting loops, set on the event loop.
    std::atomic<bool> handshakeDone{false};
    std::atomic<bool> requestRead{false};
    // Closed by a deadline or to make room for a new connection, and so no longer holding
    // a slot; guarded by Impl::mutex.
    bool shut = false;

    // The request in hand; event loop only.
    Phase phase = Phase::Head;
    std::string rawTarget;
    ServerRequest request;
    std::size_t bodyBytesReceived = 0;
    bool bodyDone = false;  // the whole body read, within its limit: the connection may stay
    ServerResponse delayed; // the answer held back while Phase::Delayed
    bool suspended = false; // waiting in Impl::wakeups for a delay or the next drip byte
};

struct HttpsServer::Impl {
    HttpsServerOptions options;
    ServerHandlers handlers;
    std::string cert;
    std::string key;
    int listenFd = -1;
    bool listenIpv6 = false;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string runError;                 // guarded
    bool stopRequested = false;           // guarded
    bool serving = false;                 // guarded
    bool stopping = false;                // guarded: no answer may be delayed any more
    std::unordered_set<Connection*> open; // guarded
    ConnectionSlots slots{{}};            // guarded: the open connections not yet shut
    std::multimap<Clock::time_point, Connection*> wakeups; // guarded: suspended connections
    std::size_t delayedCount = 0; // guarded: connections suspended for a delay or drip
    bool burst = false;           // guarded: many connections were open

    // libmicrohttpd callbacks, with `cls` the Impl.
    static MHD_Result OnAccept(void* cls, const sockaddr* address, socklen_t length);
    static void OnConnection(void* cls, MHD_Connection* mhd, void** socketContext,
                             MHD_ConnectionNotificationCode code);
    static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* mhd);
    static void OnCompleted(void* cls, MHD_Connection* mhd, void** requestContext,
                            MHD_RequestTerminationCode code);
    static MHD_Result OnAccess(void* cls, MHD_Connection* mhd, const char* url, const char* method,
                               const char* version, const char* uploadData, size_t* uploadDataSize,
                               void** requestContext);
    // A dripped answer's body, owned by the libmicrohttpd response that sends it; that
    // response goes before its connection does.
    struct DripBody {
        Impl* server;
        Connection* connection;
        std::string body;
        std::chrono::milliseconds interval;
        Clock::time_point next; // when the next byte may go
    };
    static ssize_t ReadDripBody(void* cls, uint64_t position, char* buffer, size_t max);
    static void FreeDripBody(void* cls) { delete static_cast<DripBody*>(cls); }

    static int OnHandshakeMessage(gnutls_session_t session, unsigned int type, unsigned int when,
                                  unsigned int incoming, const gnutls_datum_t* message);

    MHD_Result Head(Connection& c, const char* url, const char* method, const char* version);
    MHD_Result Body(Connection& c, const char* data, size_t* size);
    MHD_Result Resumed(Connection& c);
    // Takes the connection off the event loop until `due` (or Stop). Call only from the
    // access handler or a content reader of that connection.
    void Suspend(Connection& c, Clock::time_point due);
    // Bookkeeping on the first call after a Suspend; true when the server is stopping.
    bool Woken(Connection& c);
    MHD_Result Refuse(Connection& c, int status);
    MHD_Result Deliver(Connection& c, ServerResponse response);
    MHD_Result Send(Connection& c, ServerResponse response);
    void Watch();
    // Shuts the connection down and gives back its slot; the event loop then sees the end
    // of the stream and closes it. The descriptor stays valid until the "closed" notice,
    // which needs the mutex, so call only with the mutex held.
    void Shut(Connection& c);
};

inline HttpsServer::Connection* ConnectionOf(MHD_Connection* mhd) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<HttpsServer::Connection*>(info->socket_context) : nullptr;
}

} // namespace tarnwick
