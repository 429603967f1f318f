#include "net/connection_pool.h"

#include <curl/curl.h>

namespace tarnwick {

ConnectionPool::~ConnectionPool() {
    for (CURL* handle : m_idle) {
        curl_easy_cleanup(handle);
    }
}

ConnectionPool::Lease::~Lease() {
    if (m_handle != nullptr) {
        m_pool.GiveBack(m_handle);
    }
}

ConnectionPool::Lease ConnectionPool::Take() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            CURL* handle = m_idle.back();
            m_idle.pop_back();
            return Lease(*this, handle);
        }
    }
    return Lease(*this, curl_easy_init());
}

void ConnectionPool::GiveBack(CURL* handle) {
    // Back to libcurl's defaults, so that no callback or pointer of the request that just
    // ended stays set on an idle handle; the open connection, the TLS session and the DNS
    // cache stay.
    curl_easy_reset(handle);
    {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < m_maxIdle) {
            m_idle.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(handle);
}

std::size_t ConnectionPool::IdleCount() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

} // namespace tarnwick
