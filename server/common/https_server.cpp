#include "server/common/https_server.h"

#include "codec/text_util.h"
#include "server/common/bounded_file.h"
#include "server/common/connection_slots.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <gnutls/gnutls.h>
#include <malloc.h>
#include <map>
#include <microhttpd.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>

namespace tarnwick {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPemFile = 1024 * 1024;
// Past the body limit, this much more is still read and dropped, so that a client that
// sends a little too much gets its 413 instead of a reset connection.
constexpr std::size_t kDrainedBody = 1024 * 1024;
// When a burst of at least this many connections has closed again, unused heap is handed
// back to the system, so that the process shrinks back after an attack.
constexpr std::size_t kBurstConnections = 64;
// The smallest connection memory pool that libmicrohttpd maps rather than allocates.
constexpr std::size_t kMappedPool = 32 * 1024 + 4096;

// Whether the key belongs to the certificate and GnuTLS can use both.
bool CertificateAndKeyUsable(const std::string& cert, const std::string& key) {
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) {
        return false;
    }
    gnutls_datum_t certData{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
                            static_cast<unsigned int>(cert.size())};
    gnutls_datum_t keyData{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                           static_cast<unsigned int>(key.size())};
    const int rc =
        gnutls_certificate_set_x509_key_mem(credentials, &certData, &keyData, GNUTLS_X509_FMT_PEM);
    gnutls_certificate_free_credentials(credentials);
    return rc >= 0;
}

std::string NumericAddress(const sockaddr* address) {
    if (address == nullptr) {
        return "-";
    }
    const socklen_t length =
        address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST] = "";
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return "-";
    }
    return host;
}

MHD_Result CollectField(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<ServerFields*>(cls)->emplace_back(key != nullptr ? key : "",
                                                  value != nullptr ? value : "");
    return MHD_YES;
}

// A cut answer's body, owned by the libmicrohttpd response that sends it.
struct CutBody {
    std::string body;
    std::size_t sendBytes;
};

ssize_t ReadCutBody(void* cls, uint64_t position, char* buffer, size_t max) {
    const auto* cut = static_cast<const CutBody*>(cls);
    if (position >= cut->sendBytes) {
        return MHD_CONTENT_READER_END_WITH_ERROR; // closes the connection mid-body
    }
    const std::size_t n = std::min<std::size_t>(max, cut->sendBytes - position);
    std::memcpy(buffer, cut->body.data() + position, n);
    return static_cast<ssize_t>(n);
}

void FreeCutBody(void* cls) {
    delete static_cast<CutBody*>(cls);
}

} // namespace

const std::string* ServerRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsNoCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

const std::string* ServerRequest::Query(std::string_view name) const {
    for (const auto& [key, value] : query) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// Where a request stands. Only the connection's event-loop thread reads or changes it.
enum class Phase { Head, Body, Delayed, Answered };

// One accepted connection, from libmicrohttpd's "started" notice to its "closed" notice.
struct HttpsServer::Connection {
    MHD_Connection* mhd = nullptr;
    int fd = -1;
    std::string remoteAddress;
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

namespace {

HttpsServer::Connection* ConnectionOf(MHD_Connection* mhd) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<HttpsServer::Connection*>(info->socket_context) : nullptr;
}

} // namespace

void HttpsServer::Impl::OnConnection(void* cls, MHD_Connection* mhd, void** socketContext,
                                     MHD_ConnectionNotificationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto c = std::make_unique<Connection>();
        c->mhd = mhd;
        c->accepted = Clock::now();
        if (const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CONNECTION_FD)) {
            c->fd = info->connect_fd;
        }
        if (const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            c->remoteAddress = NumericAddress(info->client_addr);
        }
        // The end of the handshake is seen through a GnuTLS hook, which finds the
        // connection through the session's user pointer; libmicrohttpd sets that to its
        // connection. Where it does not, the handshake counts as done when the request line
        // arrives, which is later and so only stricter.
        if (const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_GNUTLS_SESSION)) {
            auto session = static_cast<gnutls_session_t>(info->tls_session);
            if (session != nullptr && gnutls_session_get_ptr(session) == mhd) {
                gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_FINISHED,
                                                   GNUTLS_HOOK_POST, &OnHandshakeMessage);
            }
        }
        const ConnectionSource source = [&] {
            const auto* info = MHD_get_connection_info(mhd, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            return SourceOf(info != nullptr ? info->client_addr : nullptr)
                .value_or(ConnectionSource{});
        }();
        *socketContext = c.get();
        std::lock_guard lock(self.mutex);
        self.slots.Hold(c.get(), source);
        self.open.insert(c.release());
        self.burst = self.burst || self.open.size() >= kBurstConnections;
        return;
    }
    auto* c = static_cast<Connection*>(*socketContext);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED && c != nullptr) {
        {
            std::lock_guard lock(self.mutex);
            self.slots.Release(c);
            self.open.erase(c);
        }
        self.changed.notify_all();
        delete c;
        *socketContext = nullptr;
    }
}

MHD_Result HttpsServer::Impl::OnAccept(void* cls, const sockaddr* address, socklen_t) {
    // A connection takes its slot at the "started" notice, which follows on the same event
    // loop; two loops accepting at the same instant may both pass before either counts its
    // connection, so a cap can be exceeded by one less than the loops.
    Impl& self = *static_cast<Impl*>(cls);
    const ConnectionSource source = SourceOf(address).value_or(ConnectionSource{});
    std::string line;
    {
        std::lock_guard lock(self.mutex);
        const ConnectionSlots::Admission admission =
            self.slots.Admit(source, [](ConnectionSlots::Id id) {
                // A connection whose request is complete is being answered: never evicted.
                return !static_cast<const Connection*>(id)->requestRead;
            });
        if (!admission.admitted) {
            return MHD_NO;
        }
        if (admission.evicted != nullptr) {
            auto& evicted = *static_cast<Connection*>(admission.evicted);
            self.Shut(evicted);
            line = evicted.remoteAddress +
                   " connection closed: request not done when a new connection needed its slot";
        }
    }
    if (!line.empty() && self.options.log) {
        self.options.log(line);
    }
    return MHD_YES;
}

void HttpsServer::Impl::Shut(Connection& c) {
    ::shutdown(c.fd, SHUT_RDWR);
    c.shut = true;
    slots.Release(&c);
}

int HttpsServer::Impl::OnHandshakeMessage(gnutls_session_t session, unsigned int, unsigned int,
                                          unsigned int incoming, const gnutls_datum_t*) {
    // The peer's Finished message: with TLS 1.3 the last one, with TLS 1.2 the server's
    // own Finished follows at once without waiting for the client.
    if (incoming != 0) {
        if (Connection* c =
                ConnectionOf(static_cast<MHD_Connection*>(gnutls_session_get_ptr(session)))) {
            c->handshakeDone = true;
        }
    }
    return 0;
}

void* HttpsServer::Impl::OnRequestLine(void*, const char* uri, MHD_Connection* mhd) {
    if (Connection* c = ConnectionOf(mhd)) {
        c->handshakeDone = true;
        c->phase = Phase::Head;
        c->rawTarget = uri != nullptr ? uri : "";
        c->request = ServerRequest{};
        c->bodyBytesReceived = 0;
    }
    return nullptr;
}

MHD_Result HttpsServer::Impl::OnAccess(void* cls, MHD_Connection* mhd, const char* url,
                                       const char* method, const char* version,
                                       const char* uploadData, size_t* uploadDataSize, void**) {
    Impl& self = *static_cast<Impl*>(cls);
    Connection* c = ConnectionOf(mhd);
    if (c == nullptr) {
        return MHD_NO;
    }
    switch (c->phase) {
    case Phase::Head:
        return self.Head(*c, url, method, version);
    case Phase::Body:
        return self.Body(*c, uploadData, uploadDataSize);
    case Phase::Delayed:
        return self.Resumed(*c);
    case Phase::Answered:
        break;
    }
    return MHD_YES;
}

MHD_Result HttpsServer::Impl::Head(Connection& c, const char* url, const char* method,
                                   const char* version) {
    c.handshakeDone = true;
    ServerRequest& r = c.request;
    r.remoteAddress = c.remoteAddress;
    r.method = method != nullptr ? method : "";
    r.path = url != nullptr ? url : "";
    r.target = c.rawTarget.empty() ? r.path : c.rawTarget;
    MHD_get_connection_values(c.mhd, MHD_HEADER_KIND, &CollectField, &r.headers);
    MHD_get_connection_values(c.mhd, MHD_GET_ARGUMENT_KIND, &CollectField, &r.query);

    // libmicrohttpd bounds the header block only by the connection's memory pool (and
    // answers 431 itself when that runs out); the exact limits are checked here, on the
    // block as received less the blanks around each value.
    std::size_t headerBytes = r.method.size() + 1 + r.target.size() + 1 +
                              std::strlen(version != nullptr ? version : "") + 2 + 2;
    for (const auto& [name, value] : r.headers) {
        headerBytes += name.size() + 2 + value.size() + 2;
    }
    const ServerLimits& limits = options.limits;
    if (r.headers.size() > limits.maxHeaderLines || headerBytes > limits.maxHeaderBytes) {
        return Refuse(c, 431);
    }

    if (handlers.screen) {
        std::optional<ServerResponse> refusal;
        try {
            refusal = handlers.screen(r);
        } catch (...) {
            return Refuse(c, 500);
        }
        if (refusal) {
            return Deliver(c, std::move(*refusal));
        }
    }
    if (const std::string* length = r.Header("Content-Length")) {
        const unsigned long long announced = std::strtoull(length->c_str(), nullptr, 10);
        if (announced > limits.maxBodyBytes + kDrainedBody) {
            return Refuse(c, 413);
        }
    }
    c.phase = Phase::Body;
    return MHD_YES;
}

MHD_Result HttpsServer::Impl::Body(Connection& c, const char* data, size_t* size) {
    const std::size_t maxBody = options.limits.maxBodyBytes;
    if (*size != 0) {
        c.bodyBytesReceived += *size;
        if (c.bodyBytesReceived <= maxBody) {
            c.request.body.append(data, *size);
        }
        *size = 0;
        if (c.bodyBytesReceived > maxBody + kDrainedBody) {
            return Refuse(c, 413);
        }
        return MHD_YES;
    }
    c.requestRead = true;
    if (c.bodyBytesReceived > maxBody) {
        return Refuse(c, 413);
    }
    ServerResponse response;
    try {
        response = handlers.answer(c.request);
    } catch (...) {
        return Refuse(c, 500);
    }
    return Deliver(c, std::move(response));
}

MHD_Result HttpsServer::Impl::Refuse(Connection& c, int status) {
    ServerResponse response;
    response.status = status;
    response.body = "request refused";
    if (handlers.refuse) {
        try {
            response = handlers.refuse(c.request, status);
        } catch (...) {
            response.status = status;
        }
    }
    // A refusal goes out at once and without any misbehaviour.
    response.delay = std::chrono::milliseconds(0);
    response.noAnswer = false;
    response.cutAfter.reset();
    return Send(c, std::move(response));
}

MHD_Result HttpsServer::Impl::Deliver(Connection& c, ServerResponse response) {
    // From here on the request counts as read; libmicrohttpd's idle time-out guards the
    // rest of the connection's life.
    c.requestRead = true;
    if (response.delay.count() <= 0) {
        return Send(c, std::move(response));
    }
    const auto due = Clock::now() + response.delay;
    c.delayed = std::move(response);
    c.phase = Phase::Delayed;
    Suspend(c, due);
    return MHD_YES;
}

void HttpsServer::Impl::Suspend(Connection& c, Clock::time_point due) {
    MHD_suspend_connection(c.mhd);
    c.suspended = true;
    bool resumeAtOnce = false;
    {
        std::lock_guard lock(mutex);
        ++delayedCount;
        resumeAtOnce = stopping;
        if (!resumeAtOnce) {
            wakeups.emplace(due, &c);
        }
    }
    changed.notify_all(); // the watchdog may have to wake earlier now
    if (resumeAtOnce) {
        MHD_resume_connection(c.mhd);
    }
}

bool HttpsServer::Impl::Woken(Connection& c) {
    bool stopped = false;
    {
        std::lock_guard lock(mutex);
        if (c.suspended) {
            --delayedCount;
        }
        stopped = stopping;
    }
    c.suspended = false;
    changed.notify_all();
    return stopped;
}

MHD_Result HttpsServer::Impl::Resumed(Connection& c) {
    c.phase = Phase::Answered;
    if (Woken(c)) {
        return MHD_NO; // closes the connection unanswered
    }
    ServerResponse response = std::move(c.delayed);
    return Send(c, std::move(response));
}

MHD_Result HttpsServer::Impl::Send(Connection& c, ServerResponse response) {
    c.phase = Phase::Answered;
    c.requestRead = true;
    if (response.noAnswer) {
        return MHD_NO;
    }
    MHD_Response* r = nullptr;
    if (response.dripInterval && !response.body.empty()) {
        const std::size_t size = response.body.size();
        auto drip = std::make_unique<DripBody>(
            DripBody{this, &c, std::move(response.body), *response.dripInterval, Clock::now()});
        r = MHD_create_response_from_callback(size, 1024, &ReadDripBody, drip.get(), &FreeDripBody);
        if (r != nullptr) {
            drip.release();
        }
    } else if (response.cutAfter && *response.cutAfter < response.body.size()) {
        const std::size_t size = response.body.size();
        auto cut = std::make_unique<CutBody>(CutBody{std::move(response.body), *response.cutAfter});
        r = MHD_create_response_from_callback(size, 16 * 1024, &ReadCutBody, cut.get(),
                                              &FreeCutBody);
        if (r != nullptr) {
            cut.release();
        }
    } else {
        r = MHD_create_response_from_buffer(response.body.size(), response.body.data(),
                                            MHD_RESPMEM_MUST_COPY);
    }
    if (r == nullptr) {
        return MHD_NO;
    }
    if (!response.contentType.empty()) {
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    }
    for (const auto& [name, value] : response.headers) {
        MHD_add_response_header(r, name.c_str(), value.c_str());
    }
    // One request per connection: a refused request may leave its body unread, and the
    // program opens a new connection for every request anyway.
    MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        MHD_queue_response(c.mhd, static_cast<unsigned int>(response.status), r);
    MHD_destroy_response(r);
    return queued;
}

ssize_t HttpsServer::Impl::ReadDripBody(void* cls, uint64_t position, char* buffer, size_t max) {
    auto& drip = *static_cast<DripBody*>(cls);
    Connection& c = *drip.connection;
    if (drip.server->Woken(c)) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (position >= drip.body.size() || max == 0) {
        return MHD_CONTENT_READER_END_OF_STREAM;
    }
    const auto now = Clock::now();
    if (now < drip.next) {
        // Nothing to send yet: off the event loop until the next byte is due. Returning 0
        // is allowed only together with a suspend, which keeps the loop from spinning.
        drip.server->Suspend(c, drip.next);
        return 0;
    }
    buffer[0] = drip.body[position];
    drip.next = now + drip.interval;
    return 1;
}

void HttpsServer::Impl::Watch() {
    const ServerLimits& limits = options.limits;
    // The deadlines are checked this often; a tenth of the shorter one, within bounds.
    const auto tick = std::clamp(std::min(limits.handshakeTimeout, limits.requestTimeout) / 10,
                                 std::chrono::milliseconds(5), std::chrono::milliseconds(100));
    std::unique_lock lock(mutex);
    // Every connection closed wakes this loop (for the wake-ups and the stop), and under a
    // flood thousands close a second: the deadlines are looked at once a tick only, since
    // each look goes over every open connection while holding the mutex that accepting
    // needs.
    auto nextScan = Clock::now();
    while (!stopping) {
        const auto now = Clock::now();
        std::vector<std::string> closedLines;
        const bool scan = now >= nextScan;
        if (scan) {
            nextScan = now + tick;
            for (Connection* c : open) {
                if (c->shut) {
                    continue;
                }
                const char* what = nullptr;
                std::chrono::milliseconds limit{};
                if (!c->handshakeDone && now - c->accepted >= limits.handshakeTimeout) {
                    what = "TLS handshake";
                    limit = limits.handshakeTimeout;
                } else if (!c->requestRead && now - c->accepted >= limits.requestTimeout) {
                    what = "request";
                    limit = limits.requestTimeout;
                }
                if (what != nullptr) {
                    Shut(*c);
                    closedLines.push_back(c->remoteAddress + " connection closed: " + what +
                                          " not done within " + std::to_string(limit.count()) +
                                          " ms");
                }
            }
        }
        std::vector<MHD_Connection*> due;
        while (!wakeups.empty() && wakeups.begin()->first <= now) {
            due.push_back(wakeups.begin()->second->mhd);
            wakeups.erase(wakeups.begin());
        }
        const bool trim = scan && burst && open.empty();
        if (trim) {
            burst = false;
        }
        if (!due.empty() || !closedLines.empty() || trim) {
            // A delayed connection stays suspended, and so cannot close, until resumed here.
            lock.unlock();
            for (MHD_Connection* mhd : due) {
                MHD_resume_connection(mhd);
            }
            if (options.log) {
                for (const std::string& line : closedLines) {
                    options.log(line);
                }
            }
            if (trim) {
                malloc_trim(0);
            }
            lock.lock();
            continue;
        }
        auto next = nextScan;
        if (!wakeups.empty()) {
            next = std::min(next, wakeups.begin()->first);
        }
        changed.wait_until(lock, next);
    }
}

HttpsServer::HttpsServer(HttpsServerOptions options, ServerHandlers handlers)
    : m_impl(std::make_unique<Impl>()) {
    // A client that hangs up while its answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    m_impl->options = std::move(options);
    m_impl->handlers = std::move(handlers);
    const HttpsServerOptions& o = m_impl->options;
    m_impl->slots = ConnectionSlots({o.limits.maxConnections, o.limits.maxConnectionsPerAddress,
                                     o.limits.maxConnectionsPerNetwork});
    LoadedText cert = ReadBoundedFile(o.certFile, kMaxPemFile, "certificate");
    LoadedText key = ReadBoundedFile(o.keyFile, kMaxPemFile, "private key");
    if (!cert.error.empty() || !key.error.empty()) {
        m_error = !cert.error.empty() ? cert.error : key.error;
    } else if (!CertificateAndKeyUsable(cert.value, key.value)) {
        m_error = "the certificate " + o.certFile + " and the private key " + o.keyFile +
                  " cannot be used together";
    }
    m_impl->cert = std::move(cert.value);
    m_impl->key = std::move(key.value);
}

HttpsServer::~HttpsServer() {
    Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_impl->listenFd >= 0) {
        ::close(m_impl->listenFd);
    }
}

int HttpsServer::Bind(const std::string& address, int port) {
    if (!m_error.empty()) {
        return -1;
    }
    if (m_impl->listenFd >= 0) {
        m_error = "already bound";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) !=
        0) {
        m_error = "cannot resolve the listen address " + address;
        return -1;
    }
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
            ::close(fd);
            fd = -1;
            continue;
        }
        m_impl->listenIpv6 = a->ai_family == AF_INET6;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        m_error = "cannot listen on " + address + " port " + std::to_string(port);
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    m_impl->listenFd = fd;
    return bound.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

bool HttpsServer::IsValid() const {
    std::lock_guard lock(m_impl->mutex);
    return m_error.empty();
}

std::string HttpsServer::Error() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->runError.empty() ? m_error : m_impl->runError;
}

bool HttpsServer::Run() {
    Impl& s = *m_impl;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopRequested || s.listenFd < 0) {
            if (!s.stopRequested) {
                s.runError = "not bound to an address";
            }
            s.serving = false;
            s.changed.notify_all();
            return s.stopRequested;
        }
        s.serving = true;
        s.stopping = false;
    }
    const ServerLimits& limits = s.options.limits;
    // MHD_USE_ITC: stopping wakes each event loop through its own channel rather than by
    // shutting the listening socket down under it.
    unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_TLS |
                         MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC;
    if (s.listenIpv6) {
        flags |= MHD_USE_IPv6;
    }
    // Room for the largest allowed header block twice over: libmicrohttpd keeps the
    // received block and its parsed fields in this pool, so a larger block or more
    // fields than the limits allow run it out and get libmicrohttpd's own 431.
    // libmicrohttpd makes the pool at accept. One over 32 KiB it maps from the system on
    // its own instead of taking it from the heap: pages that the connection never writes
    // (all of them while it waits for its handshake) then cost nothing, and a closed
    // connection's pool goes straight back to the system instead of staying in the heap.
    const size_t pool = std::max<size_t>(2 * limits.maxHeaderBytes, kMappedPool);
    // Idle time-out, whole seconds: it guards the writing of an answer to a client that
    // stops reading; the stricter deadlines before that are the watchdog's.
    const auto idleSeconds = static_cast<unsigned int>(
        std::max<long long>(1, (limits.requestTimeout.count() + 999) / 1000));
    // libmicrohttpd splits its own connection limit evenly among the event loops and, at
    // its limit, leaves new connections waiting in the listen queue; the total limit is
    // therefore checked in OnAccept, and libmicrohttpd's limit is set so high above it that
    // it never applies. It leaves room for connections shut to make room that have not
    // closed yet. The caps per address and network are OnAccept's too (libmicrohttpd's own
    // per-address limit would refuse instead of making room), so that option stays unset.
    const auto threads = static_cast<unsigned int>(std::max(1, s.options.threads));
    const auto backstop = static_cast<unsigned int>((limits.maxConnections + 64) * threads);
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, &Impl::OnAccept, &s, &Impl::OnAccess, &s, MHD_OPTION_LISTEN_SOCKET, s.listenFd,
        MHD_OPTION_HTTPS_MEM_CERT, s.cert.c_str(), MHD_OPTION_HTTPS_MEM_KEY, s.key.c_str(),
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, &s, MHD_OPTION_URI_LOG_CALLBACK,
        &Impl::OnRequestLine, &s, MHD_OPTION_CONNECTION_LIMIT, backstop,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, pool, MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds,
        MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_END);
    if (daemon == nullptr) {
        {
            std::lock_guard lock(s.mutex);
            s.runError = "cannot start serving on the bound socket";
            s.serving = false;
        }
        s.changed.notify_all();
        return false;
    }
    std::thread watchdog([&s] { s.Watch(); });
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait(lock, [&s] { return s.stopRequested; });
        s.stopping = true;
    }
    s.changed.notify_all();
    watchdog.join();

    // No connection may stay suspended when the daemon stops: resume every delayed
    // answer; each then closes unanswered, since stopping is set.
    std::vector<MHD_Connection*> delayed;
    {
        std::lock_guard lock(s.mutex);
        for (const auto& [due, c] : s.wakeups) {
            delayed.push_back(c->mhd);
        }
        s.wakeups.clear();
    }
    for (MHD_Connection* mhd : delayed) {
        MHD_resume_connection(mhd);
    }
    {
        std::unique_lock lock(s.mutex);
        s.changed.wait_for(lock, std::chrono::seconds(10), [&s] { return s.delayedCount == 0; });
    }
    // The daemon closes the listening socket it was given. It is not quiesced first:
    // libmicrohttpd 0.9.75 then takes the socket out of each event loop's epoll set
    // from this thread while a loop that has seen the quiescing may already have
    // taken it out itself, and the second removal aborts the process ("Failed to
    // remove listen FD from epoll set").
    MHD_stop_daemon(daemon);
    {
        std::lock_guard lock(s.mutex);
        s.listenFd = -1;
        s.serving = false;
    }
    s.changed.notify_all();
    return true;
}

void HttpsServer::Stop() {
    Impl& s = *m_impl;
    std::unique_lock lock(s.mutex);
    s.stopRequested = true;
    s.changed.notify_all();
    s.changed.wait(lock, [&s] { return !s.serving; });
}

int HttpsServer::Start(const std::string& address, int port) {
    if (m_thread.joinable()) {
        return -1;
    }
    const int bound = Bind(address, port);
    if (bound < 0) {
        return -1;
    }
    {
        // Run sets this itself; setting it here too makes a Stop right after Start wait
        // for Run instead of returning before Run has begun.
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->stopRequested) {
            m_impl->serving = true;
        }
    }
    m_thread = std::thread([this] { Run(); });
    return bound;
}

std::size_t HttpsServer::OpenConnections() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->open.size();
}

long RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}

} // namespace tarnwick
