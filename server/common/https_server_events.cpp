// Following connections on the event loops: admitting or refusing each at accept (and
// making room by closing a stalled one), its bookkeeping from the "started" to the
// "closed" notice, and handing each call for a request to the phase it is in.
#include "server/common/https_server_impl.h"

#include <memory>
#include <netdb.h>
#include <sys/socket.h>

namespace tarnwick {
namespace {

// When a burst of at least this many connections has closed again, unused heap is handed
// back to the system, so that the process shrinks back after an attack.
constexpr std::size_t kBurstConnections = 64;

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

void* HttpsServer::Impl::OnRequestLine(void*, const char* uri, MHD_Connection* mhd) {
    if (Connection* c = ConnectionOf(mhd)) {
        c->handshakeDone = true;
        c->phase = Phase::Head;
        c->rawTarget = uri != nullptr ? uri : "";
        c->request = ServerRequest{};
        c->bodyBytesReceived = 0;
        c->bodyDone = false;
    }
    return nullptr;
}

void HttpsServer::Impl::OnCompleted(void* cls, MHD_Connection* mhd, void**,
                                    MHD_RequestTerminationCode code) {
    Impl& self = *static_cast<Impl*>(cls);
    Connection* c = ConnectionOf(mhd);
    if (!self.options.keepAlive || c == nullptr || code != MHD_REQUEST_TERMINATED_COMPLETED_OK) {
        return;
    }
    // The answer is out and the connection may carry another request. Until that one is
    // read, the connection counts as waiting for its request: the request deadline starts
    // again, and a new connection that needs its slot may close it.
    std::lock_guard lock(self.mutex);
    c->accepted = Clock::now();
    c->requestRead = false;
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

} // namespace tarnwick
