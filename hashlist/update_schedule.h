// When to fetch the lists again: the back-off after failed updates and the age past
// which a list is no longer used. Pure functions; the caller supplies the clock and
// the random value.
#pragma once

#include <chrono>
#include <cmath>

namespace tarnwick::hashlist {

// A list not updated successfully within this time is stale: it is not used for
// checks until an update succeeds.
inline constexpr std::chrono::hours kListUsableFor{24};

// The wait after the `failures`-th failed update in a row (1 for the first):
// min(15 min * 2^(failures - 1) * (1 + random), 24 h), with `random` in [0, 1).
// Fewer than one failure waits nothing; `random` outside [0, 1) is clamped into it.
inline std::chrono::milliseconds ErrorBackoff(int failures, double random) {
    using std::chrono::milliseconds;
    constexpr milliseconds kFirst = std::chrono::minutes(15);
    constexpr milliseconds kMost = std::chrono::hours(24);
    if (failures < 1) {
        return milliseconds(0);
    }
    if (!(random >= 0.0)) { // also catches NaN
        random = 0.0;
    }
    random = std::fmin(random, 0.999999);
    // From the eighth failure on, 15 min * 2^7 is already past a day.
    if (failures > 8) {
        return kMost;
    }
    const double wait =
        static_cast<double>(kFirst.count()) * std::ldexp(1.0, failures - 1) * (1.0 + random);
    return wait >= static_cast<double>(kMost.count()) ? kMost
                                                      : milliseconds(static_cast<long long>(wait));
}

// Whether a list last updated at `lastUpdate` may be used at `now`. A last update in
// the future (the clock was set back) counts as stale too, since its age is unknown.
inline bool IsListUsable(std::chrono::system_clock::time_point lastUpdate,
                         std::chrono::system_clock::time_point now) {
    return lastUpdate <= now && now - lastUpdate < kListUsableFor;
}

} // namespace tarnwick::hashlist
