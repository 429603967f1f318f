/*
 * Checks two timing rules: how long to wait after repeated failures, and how old a list may be and
 * still be used. The random value and the current time are passed in as arguments, so the expected
 * results are exact and do not depend on when the test runs.
 */
#include "hashlist/update_schedule.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tarnwick::hashlist {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::system_clock;

TEST(ErrorBackoff, DoublesFromFifteenMinutesUpToADay) {
    struct Case {
        int failures;
        // Lengthens the wait by this share of itself: three failures give 15 * 2 * 2 = 60 minutes,
        // and 0.25 makes that 75. Negative values and NaN count as 0.
        double random;
        milliseconds expected;
    } cases[] = {
        {0, 0.5, milliseconds(0)},
        {1, 0.0, minutes(15)},
        {1, 0.5, milliseconds(minutes(22) + std::chrono::seconds(30))},
        {2, 0.0, minutes(30)},
        {3, 0.25, minutes(75)},
        {7, 0.0, hours(16)},
        {7, 0.5, hours(24)},
        {8, 0.0, hours(24)},
        {1000, 0.0, hours(24)},
        {1, -3.0, minutes(15)},
        {1, std::nan(""), minutes(15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failures) + " failures, random " + std::to_string(c.random));
        EXPECT_EQ(ErrorBackoff(c.failures, c.random), c.expected);
    }
    // A random value at or past 1 stays below twice the base wait.
    EXPECT_LT(ErrorBackoff(1, 7.0), minutes(30));
    // Together with the upper bound this shows that 7.0 is held just under 1 and not reset to 0,
    // which would give 15 minutes.
    EXPECT_GT(ErrorBackoff(1, 7.0), minutes(29));
}

TEST(ListUsable, OnlyWithinADayOfTheLastUpdate) {
    const system_clock::time_point now = system_clock::time_point(hours(500'000));
    struct Case {
        const char* name;
        // An age of zero is usable and one of exactly 24 hours is not. A time ahead of now, as
        // after the clock was set back, makes the list unusable too.
        system_clock::time_point lastUpdate;
        bool usable;
    } cases[] = {
        {"just updated", now, true},
        {"a second under a day", now - hours(24) + std::chrono::seconds(1), true},
        {"exactly a day", now - hours(24), false},
        {"two days", now - hours(48), false},
        {"in the future", now + minutes(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsListUsable(c.lastUpdate, now), c.usable);
    }
}

} // namespace
} // namespace tarnwick::hashlist
