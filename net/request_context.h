// The request contexts behind HttpRequest: the trust and limits every request of a
// context shares, the libcurl caches they share, and the process-wide default context.
// For net/'s own files; the public interface is http_request.h.
#pragma once

#include "net/http_request.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <openssl/x509.h>
#include <optional>
#include <string>

namespace tarnwick {

// What requests of one context share through libcurl: resumable TLS sessions and the
// DNS cache, so that a new connection to the same host skips the full handshake. The
// wire stays as it is (HTTP/1.0, a new connection per request).
class SharedCaches {
public:
    SharedCaches() : m_share(curl_share_init()) {
        if (m_share == nullptr) {
            return;
        }
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedCaches::Lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedCaches::Unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // Only once no request of the context is under way: requests hold the context.
    ~SharedCaches() {
        if (m_share != nullptr) {
            curl_share_cleanup(m_share);
        }
    }
    SharedCaches(const SharedCaches&) = delete;
    SharedCaches& operator=(const SharedCaches&) = delete;

    CURLSH* Handle() const { return m_share; }

private:
    // One lock per kind of data, as libcurl asks for them by kind.
    static std::mutex& MutexFor(void* user, curl_lock_data data) {
        auto& self = *static_cast<SharedCaches*>(user);
        const auto index = static_cast<std::size_t>(data);
        return self.m_locks[index < self.m_locks.size() ? index : 0];
    }
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        MutexFor(user, data).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) { MutexFor(user, data).unlock(); }

    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
    CURLSH* m_share = nullptr;
};

// Trust and limits of the default context; requests with a proxy use them too.
struct ContextSettings {
    // The trusted CAs, read once and shared by every TLS handshake: handing
    // libcurl a bundle file instead makes it parse all of it again for each
    // request, which costs more than the request itself on loopback.
    std::shared_ptr<X509_STORE> trustStore;
    std::chrono::milliseconds stallGuard = InternetOptions{}.stallGuard;
    std::size_t maxBodyBytes = InternetOptions{}.maxBodyBytes;
    std::shared_ptr<SharedCaches> caches; // null: every request on its own
    std::optional<std::string> proxy;     // as InternetOptions::proxy
    std::string proxyCredentials;
};

// The default context as it is now; null until OpenDefaultInternetHandle. A request
// keeps the one it started with.
std::shared_ptr<const ContextSettings> DefaultContext();

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

} // namespace tarnwick
