// Web Risk's uris.search on its own: the request path, the strict reading of answers, and
// the token bucket that keeps the run's calls within the per-minute quota.
#include "check/rate_bucket.h"
#include "check/uri_search_answer.h"
#include "check/verdicts.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

TEST(UriSearchPath, EncodesTheUriAndAsksExtendedCoverageOnlyWhenTurnedOn) {
    const std::string plain = UriSearchPath("http://a.example/p?q=1&r=2", "K", false);
    EXPECT_EQ(plain, "/v1/uris:search?uri=http%3A%2F%2Fa.example%2Fp%3Fq%3D1%26r%3D2"
                     "&threatTypes=MALWARE&threatTypes=SOCIAL_ENGINEERING"
                     "&threatTypes=UNWANTED_SOFTWARE&key=K");
    const std::string extended = UriSearchPath("http://a.example/", "K", true);
    EXPECT_NE(extended.find("&threatTypes=SOCIAL_ENGINEERING_EXTENDED_COVERAGE&key=K"),
              std::string::npos);
}

TEST(UriSearchAnswer, ReadsListedAndUnlistedAnswersAndRefusesEveryOtherShape) {
    struct Case {
        const char* answer;
        bool valid;
        std::vector<std::string> statuses; // empty: good
        bool extended = false;
    };
    const Case cases[] = {
        {"{}", true, {}},
        {" {} \n", true, {}},
        {R"({"threat":{"threatTypes":["MALWARE"],"expireTime":"2030-01-01T00:00:00Z"}})",
         true,
         {"MALWARE"}},
        {R"({"threat":{"threatTypes":["SOCIAL_ENGINEERING","MALWARE","MALWARE"]}})",
         true,
         {"SOCIAL_ENGINEERING", "MALWARE"}},
        {R"({"threat":{"threatTypes":["SOCIAL_ENGINEERING_EXTENDED_COVERAGE"]}})",
         true,
         {"SOCIAL_ENGINEERING_EXTENDED_COVERAGE"},
         true},
        // A threat with no type, an unspecified one or one that reads like our own status
        // is still a threat: never "good".
        {R"({"threat":{}})", true, {kVerdictUnknownThreat}},
        {R"({"threat":{"threatTypes":[]}})", true, {kVerdictUnknownThreat}},
        {R"({"threat":{"threatTypes":["THREAT_TYPE_UNSPECIFIED"]}})",
         true,
         {kVerdictUnknownThreat}},
        {R"({"threat":{"threatTypes":["good"]}})", true, {kVerdictUnknownThreat}},
        // Shapes that judge nothing.
        {"", false, {}},
        {"null", false, {}},
        {"[]", false, {}},
        {R"({"threat":{"threatTypes":["MALWARE"]})", false, {}}, // cut short
        {R"({"threats":[]})", false, {}},                        // a v5 shape
        {R"({"matches":[]})", false, {}},                        // a v4 shape
        {R"({"threat":null})", false, {}},
        {R"({"threat":[{"threatTypes":["MALWARE"]}]})", false, {}},
        {R"({"threat":{"threatTypes":"MALWARE"}})", false, {}},
        {R"({"threat":{"threatTypes":[1]}})", false, {}},
        {R"({"threat":{"threatTypes":["MALWARE"],"expireTime":5}})", false, {}},
        {R"({"threat":{"threatTypes":["MALWARE"],"hash":"x"}})", false, {}},
        {R"({"threat":{"threatTypes":["MALWARE"]},"extra":1})", false, {}},
        {R"({"threat":{"threatTypes":["MALWARE"]},"threat":{}})", false, {}},
        {R"({"threat":{},"threat":{"threatTypes":["MALWARE"]}})", false, {}},
        {R"({"error":{"code":429,"message":"quota","status":"RESOURCE_EXHAUSTED"}})", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::optional<UriSearchVerdict> verdict = ParseUriSearchAnswer(c.answer);
        ASSERT_EQ(verdict.has_value(), c.valid);
        if (verdict) {
            EXPECT_EQ(verdict->statuses, c.statuses);
            EXPECT_EQ(verdict->extendedCoverage, c.extended);
        }
    }
    // The zero byte in the middle: a reader that stopped there would see "{}" alone.
    EXPECT_FALSE(ParseUriSearchAnswer(std::string("{}\0{\"threat\":{}}", 15)));
}

// The most slots that fall in any window [t, t + window) of the sorted slot times.
int MostInAnyWindow(const std::vector<RateBucket::Clock::time_point>& slots,
                    RateBucket::Clock::duration window) {
    int most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < slots.size(); ++last) {
        while (slots[last] - slots[first] >= window) {
            ++first;
        }
        most = std::max(most, static_cast<int>(last - first + 1));
    }
    return most;
}

TEST(RateBucket, NoMinuteHoldsMoreThanTheQuotaWhateverTheCallersDo) {
    using namespace std::chrono;
    const auto start = RateBucket::Clock::time_point{} + hours(1);
    struct Case {
        int perMinute;
        int calls;
        milliseconds arrivalGap; // between one caller's asks
    };
    for (const Case c : {Case{6000, 20000, milliseconds(0)}, Case{600, 2000, milliseconds(0)},
                         Case{120, 500, milliseconds(300)}, Case{1, 5, milliseconds(0)},
                         Case{6000, 20000, milliseconds(7)}}) {
        SCOPED_TRACE(c.perMinute);
        RateBucket bucket(c.perMinute, start);
        std::vector<RateBucket::Clock::time_point> slots;
        auto now = start;
        for (int i = 0; i < c.calls; ++i) {
            const auto slot = bucket.Reserve(now);
            ASSERT_GE(slot, now);
            slots.push_back(slot);
            now += c.arrivalGap;
        }
        ASSERT_TRUE(std::is_sorted(slots.begin(), slots.end()));
        EXPECT_LE(MostInAnyWindow(slots, minutes(1)), c.perMinute);
        // Nor does any second hold much more than its share (no minute's worth at once).
        EXPECT_LE(MostInAnyWindow(slots, seconds(1)), bucket.Capacity() + c.perMinute / 60 + 1);
    }
}

TEST(RateBucket, LetsABurstGoAtOnceAndKeepsUpTheRateWhenCallersQueue) {
    using namespace std::chrono;
    const auto start = RateBucket::Clock::time_point{} + hours(1);
    RateBucket bucket(6000, start);
    EXPECT_EQ(bucket.Capacity(), 100);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(bucket.Reserve(start), start) << i;
    }
    // Queued callers are served at the refill rate, not later: 6,000 more take about a
    // minute, less the first burst.
    RateBucket::Clock::time_point last;
    for (int i = 0; i < 5900; ++i) {
        last = bucket.Reserve(start);
    }
    EXPECT_LE(last - start, seconds(60));
    EXPECT_GE(last - start, seconds(59));
    // After a quiet spell the bucket is full again, but no fuller.
    const auto later = start + minutes(5);
    int free = 0;
    while (bucket.Reserve(later) == later) {
        ++free;
    }
    EXPECT_EQ(free, 100);
}

TEST(RateBucket, WaitForSlotGoesAtAFreeSlotAndGivesUpWhenTheRunStopsWhileWaiting) {
    using namespace std::chrono;
    RateBucket bucket(1, RateBucket::Clock::now());
    int asked = 0;
    const auto running = [&asked] {
        ++asked;
        return true;
    };
    EXPECT_TRUE(bucket.WaitForSlot(running)); // the bucket's one token
    EXPECT_EQ(asked, 1);
    // The next slot is a minute away: the wait ends at the first poll that finds the run
    // stopped, not at the slot.
    int polls = 0;
    const auto stopsOnSecondPoll = [&polls] { return ++polls < 2; };
    const auto before = steady_clock::now();
    EXPECT_FALSE(bucket.WaitForSlot(stopsOnSecondPoll, milliseconds(5)));
    EXPECT_EQ(polls, 2);
    EXPECT_LT(steady_clock::now() - before, seconds(10));
    // A stopped run is told so even when its slot is already due.
    RateBucket fresh(60, RateBucket::Clock::now());
    EXPECT_FALSE(fresh.WaitForSlot([] { return false; }));
}

} // namespace
} // namespace tarnwick
