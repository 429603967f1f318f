// The deadline watchdog: one thread that closes connections whose handshake or request
// is not done in time, resumes suspended connections when their delay or next drip byte
// is due, and trims the heap after a burst of connections. Suspend and Woken are the two
// halves of handing a connection to it and back.
#include "server/common/https_server_impl.h"

#include <algorithm>
#include <malloc.h>
#include <vector>

namespace tarnwick {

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

} // namespace tarnwick
