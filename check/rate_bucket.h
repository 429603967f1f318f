// A token bucket that keeps calls within a per-minute quota: it holds up to one second's
// worth of calls (at least one) and refills so that no 60-second window ever holds more
// than the quota, the first burst included. Callers reserve a slot and wait until it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace tarnwick {

class RateBucket {
public:
    using Clock = std::chrono::steady_clock;

    // `perMinute` of at least 1; smaller values count as 1.
    RateBucket(int perMinute, Clock::time_point start);

    // Takes the next call's slot: the time it may go out, `now` when a token is free,
    // later when calls are queued. Reservations are served in the order they are made.
    // Safe from several threads at once.
    Clock::time_point Reserve(Clock::time_point now);

    // Takes a slot and sleeps until it, waking every `poll` to ask `keepRunning`: true
    // once the slot is due, false as soon as `keepRunning` says the run stopped.
    bool WaitForSlot(const std::function<bool()>& keepRunning,
                     Clock::duration poll = std::chrono::milliseconds(100));

    int Capacity() const { return m_capacity; }

private:
    const int m_capacity;
    const double m_perSecond; // refill rate, tokens a second

    std::mutex m_csBucket; // guards the two below
    double m_tokens;       // negative: reservations queued ahead of the refill
    Clock::time_point m_last;
};

} // namespace tarnwick
