// Bounded waiting for tests without an event loop: polls a condition until it
// holds or the time is up, never a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace tarnwick::test {

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until) {
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tarnwick::test
