#include "server/common/https_server.h"

#include "server/common/https_server_impl.h"
#include "server/common/https_server_tls.h"

#include <algorithm>
#include <csignal>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// The smallest connection memory pool that libmicrohttpd maps rather than allocates.
constexpr std::size_t kMappedPool = 32 * 1024 + 4096;

} // namespace

HttpsServer::HttpsServer(HttpsServerOptions options, ServerHandlers handlers)
    : m_impl(std::make_unique<Impl>()) {
    // A client that hangs up while its answer is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    m_impl->options = std::move(options);
    m_impl->handlers = std::move(handlers);
    const HttpsServerOptions& o = m_impl->options;
    m_impl->slots = ConnectionSlots({o.limits.maxConnections, o.limits.maxConnectionsPerAddress,
                                     o.limits.maxConnectionsPerNetwork});
    TlsIdentity identity = LoadTlsIdentity(o.certFile, o.keyFile);
    m_error = std::move(identity.error);
    m_impl->cert = std::move(identity.cert);
    m_impl->key = std::move(identity.key);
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
        &Impl::OnRequestLine, &s, MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, &s,
        MHD_OPTION_CONNECTION_LIMIT, backstop, MHD_OPTION_CONNECTION_MEMORY_LIMIT, pool,
        MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds, MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_END);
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
