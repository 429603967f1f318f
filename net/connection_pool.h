// Connections kept open between the requests of one caller: libcurl easy handles that
// each hold the connection their last request left open, lent to one request at a time.
// Requests that name a pool speak HTTP/1.1 and leave their connection open for the next
// request to the same server (keep-alive); every other request keeps its own connection,
// HTTP/1.0, closed after the answer.
#pragma once

#include <cstddef>
#include <curl/curl.h>
#include <mutex>
#include <vector>

namespace tarnwick {

class ConnectionPool {
public:
    // At most `maxIdle` handles wait between requests; one more given back is closed.
    explicit ConnectionPool(std::size_t maxIdle = 32) : m_maxIdle(maxIdle) {}
    ~ConnectionPool(); // closes every idle connection; no lease may be out
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A handle for one request, given back when the lease goes. Its options are libcurl's
    // defaults; the connection it holds, if any, is reused when the request's server and
    // settings match it.
    class Lease {
    public:
        Lease(Lease&& other) noexcept : m_pool(other.m_pool), m_handle(other.m_handle) {
            other.m_handle = nullptr;
        }
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        CURL* Handle() const { return m_handle; } // null when libcurl had no memory

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool& pool, CURL* handle) : m_pool(pool), m_handle(handle) {}
        ConnectionPool& m_pool;
        CURL* m_handle;
    };

    Lease Take();
    std::size_t IdleCount() const;

private:
    void GiveBack(CURL* handle);

    const std::size_t m_maxIdle;
    mutable std::mutex m_mutex;
    std::vector<CURL*> m_idle; // guarded by m_mutex
};

} // namespace tarnwick
