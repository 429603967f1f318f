#include "app/window/progress_meter.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Clock = ProgressMeter::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RunSummary, ReadsThePaneTwoTextsOfARunAndNothingElse) {
    struct Case {
        const char* text;
        bool read;
        int checked, total;
    } const cases[] = {
        {"total:1000", true, 0, 1000},
        {"total:1000  checked:250  red:3", true, 250, 1000},
        {"total:1000000  checked:999500  red:12", true, 999500, 1000000},
        {"", false, 0, 0},
        {"2500 urls loaded.", false, 0, 0},
        {"total:10  checked:5", false, 0, 0},
        {"total:10  checked:5  red:1 and more", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RunProgress progress{-1, -1};
        EXPECT_EQ(ParseRunSummary(c.text, progress), c.read);
        if (c.read) {
            EXPECT_EQ(progress.checked, c.checked);
            EXPECT_EQ(progress.total, c.total);
        }
    }
}

TEST(ProgressMeter, RateIsTheMovingAverageOfTheLastTenSeconds) {
    ProgressMeter meter;
    const Clock::time_point t0{};
    EXPECT_EQ(meter.Rate(), 0);
    meter.AddSample(t0, 0);
    EXPECT_EQ(meter.Rate(), 0); // one sample gives no rate
    // 100 a second for 20 s, then 1,000 a second for 5 s.
    for (int s = 1; s <= 20; ++s) {
        meter.AddSample(t0 + seconds(s), 100 * s);
    }
    EXPECT_DOUBLE_EQ(meter.Rate(), 100);
    for (int s = 1; s <= 5; ++s) {
        meter.AddSample(t0 + seconds(20 + s), 2000 + 1000 * s);
    }
    // The last 10 s: 5 s at 100 and 5 s at 1,000.
    EXPECT_DOUBLE_EQ(meter.Rate(), (500.0 + 5000.0) / 10);
    // A stall counts: 10 s more without progress brings the rate to 0.
    meter.AddSample(t0 + seconds(35), 7000);
    meter.AddSample(t0 + seconds(36), 7000);
    EXPECT_EQ(meter.Rate(), 0);
    // A new run (the count drops) starts afresh.
    meter.AddSample(t0 + seconds(37), 10);
    EXPECT_EQ(meter.Rate(), 0);
    meter.AddSample(t0 + seconds(37) + milliseconds(500), 60);
    EXPECT_DOUBLE_EQ(meter.Rate(), 100);
}

TEST(ProgressMeter, TextGivesPercentRateAndTimeLeft) {
    struct Case {
        int checked, total;
        double rate;
        const char* text;
    } const cases[] = {
        {250, 1000, 50, "25% \u00b7 50 URLs/s \u00b7 15 s left"},
        {0, 100000, 300, "0% \u00b7 300 URLs/s \u00b7 5 min 34 s left"},
        {1, 3, 0.4, "33% \u00b7 0 URLs/s \u00b7 5 s left"},
        {500, 1000000, 100, "0% \u00b7 100 URLs/s \u00b7 2 h 46 min left"},
        {999, 1000, 0, "99% \u00b7 0 URLs/s"},       // no rate, no time left
        {1000, 1000, 800, "100% \u00b7 800 URLs/s"}, // nothing left
        {0, 0, 0, "0% \u00b7 0 URLs/s"},
        {1200, 1000, 10, "100% \u00b7 10 URLs/s"}, // never over 100%
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ProgressText({c.checked, c.total}, c.rate), c.text);
    }
}

} // namespace
} // namespace tarnwick
