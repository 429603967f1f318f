#include "check/rate_bucket.h"

#include <algorithm>
#include <thread>

namespace tarnwick {
namespace {

int CapacityFor(int perMinute) {
    return std::max(1, perMinute / 60);
}

// The refill that, with a full bucket at the start, lets no 60-second window hold more
// than `perMinute` calls: capacity + rate * 60 s = perMinute. A quota of one a minute
// still refills one a minute.
double RefillPerSecond(int perMinute) {
    return static_cast<double>(std::max(1, perMinute - CapacityFor(perMinute))) / 60.0;
}

} // namespace

RateBucket::RateBucket(int perMinute, Clock::time_point start)
    : m_capacity(CapacityFor(std::max(1, perMinute))),
      m_perSecond(RefillPerSecond(std::max(1, perMinute))), m_tokens(m_capacity), m_last(start) {}

RateBucket::Clock::time_point RateBucket::Reserve(Clock::time_point now) {
    std::lock_guard lock(m_csBucket);
    if (now > m_last) {
        const double elapsed = std::chrono::duration<double>(now - m_last).count();
        m_tokens = std::min<double>(m_capacity, m_tokens + elapsed * m_perSecond);
        m_last = now;
    }
    m_tokens -= 1.0;
    if (m_tokens >= 0.0) {
        return std::max(now, m_last);
    }
    // The slot is when the refill has paid this token back.
    const auto wait = std::chrono::duration<double>(-m_tokens / m_perSecond);
    return m_last + std::chrono::ceil<Clock::duration>(wait);
}

bool RateBucket::WaitForSlot(const std::function<bool()>& keepRunning, Clock::duration poll) {
    const auto slot = Reserve(Clock::now());
    for (auto now = Clock::now(); now < slot; now = Clock::now()) {
        if (!keepRunning()) {
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(slot - now, poll));
    }
    return keepRunning();
}

} // namespace tarnwick
