// The computeDiff and hashes:search readers: raw and Rice additions (v4's little-endian
// integers, sorted again as prefixes) and removals merged into one update; every fault
// shape refused with nothing read; and times far outside the clock's range held at its
// ends instead of wrapping round.
#include "hashlist/web_risk_answer.h"

#include <gtest/gtest.h>

namespace tarnwick::hashlist {
namespace {

using Clock = std::chrono::system_clock;

// Numbers are accepted both as JSON numbers and as strings, so the body mixes the two. An
// entryCount of 2 counts the deltas after firstValue and so yields three values.
TEST(WebRiskAnswer, ReadsRawAndRiceAdditionsAndRemovalsIntoOneUpdate) {
    // Rice: the little-endian integers of 05000000, 01020304 and 00000009 (5, 0x04030201,
    // 0x09000000), k = 26; raw: 0A0B0C0D. Removals: raw 11 and Rice 2, 7, 40 (k = 3).
    const ThreatListDiffParse parsed = ParseComputeDiffJson(R"({
        "responseType": "DIFF",
        "additions": {
            "rawHashes": [{"prefixSize": 4, "rawHashes": "CgsMDQ=="}],
            "riceHashes": {"firstValue": 5, "riceParameter": 26, "entryCount": "2",
                           "encodedData": "8QcM0H8/Pw=="}},
        "removals": {"rawIndices": {"indices": [11]},
                     "riceIndices": {"firstValue": "2", "riceParameter": 3, "entryCount": 2,
                                     "encodedData": "+gI="}},
        "newVersionToken": "djI=",
        "checksum": {"sha256": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
        "recommendedNextDiff": "2026-12-20T18:00:00.5Z"})");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    const HashListUpdate& update = parsed.diff.update;
    EXPECT_TRUE(update.partial);
    // Reading the integers as prefixes turns their order round: 5, the smallest, becomes
    // 0x05000000, and 0x09000000, the largest, becomes 0x00000009. Without a new sort ApplyUpdate
    // would refuse the additions as not ascending.
    EXPECT_EQ(update.additions,
              (std::vector<std::uint32_t>{0x00000009, 0x01020304, 0x05000000, 0x0A0B0C0D}));
    // The Rice part is 2 followed by the deltas 5 and 33, giving 2, 7, 40. The raw 11 has to be
    // placed between them, since ApplyUpdate takes only ascending indices.
    EXPECT_EQ(update.removalIndices, (std::vector<std::uint32_t>{2, 7, 11, 40}));
    EXPECT_EQ(update.version, "v2");
    // The checksum is only decoded at this point. A DIFF describes changes to a list the parser is
    // not given, so the comparison has to wait for ApplyUpdate.
    EXPECT_EQ(update.sha256Checksum, std::string(32, '\0'));
    EXPECT_EQ(parsed.diff.recommendedNextDiff,
              ParseJsonTimestamp("2026-12-20T18:00:00Z").value() + std::chrono::milliseconds(500));

    const ThreatListDiffParse reset = ParseComputeDiffJson(R"({"responseType": "RESET"})");
    ASSERT_TRUE(reset.ok()) << reset.error;
    EXPECT_FALSE(reset.diff.update.partial);
    // A checksum left out of the answer stays unset and does not become an empty string, which
    // lets ApplyUpdate report MissingChecksum for it.
    EXPECT_FALSE(reset.diff.update.sha256Checksum);
}

TEST(WebRiskAnswer, RefusesEveryFaultShapeAndReadsNothingFromIt) {
    // Each body is paired with a piece of the error text it must cause. "AAAAAAA=" decodes to five
    // bytes, so it fails both as one prefix of size 5 and as a run of four-byte prefixes. A
    // repeated responseType is refused outright, because choosing either value would decide
    // between merging and replacing.
    const std::pair<const char*, const char*> diffs[] = {
        {R"({"checksum":{"sha256":"AAAA"}})", "responseType"},
        {R"({"responseType":"RESPONSE_TYPE_UNSPECIFIED"})", "responseType"},
        {R"({"responseType":"DIFF","responseType":"RESET"})", "repeats"},
        {R"({"responseType":"DIFF","minimumWait":"5s"})", "unknown member"},
        {R"({"responseType":"RESET","additions":{"rawHashes":[{"prefixSize":5,"rawHashes":"AAAAAAA="}]}})",
         "prefixSize 5"},
        {R"({"responseType":"RESET","additions":{"rawHashes":[{"prefixSize":4,"rawHashes":"AAAAAAA="}]}})",
         "whole number of prefixes"},
        {R"({"responseType":"RESET","additions":{"riceHashes":{"firstValue":5,"riceParameter":26,"entryCount":9,"encodedData":"8QcM0H8/Pw=="}}})",
         "bad Rice data"},
        {R"({"responseType":"DIFF","removals":{"rawIndices":{"indices":[3,3]}}})", "repeat"},
        {R"({"responseType":"DIFF","removals":{"rawIndices":{"indices":[-1]}}})", "whole number"},
        {R"({"responseType":"RESET","checksum":{"sha256":"AAAA"}})", "32 bytes"},
        {R"({"responseType":"RESET","newVersionToken":"a=b"})", "Base64"},
        {R"({"responseType":"DIFF","recommendedNextDiff":"2026-02-30T00:00:00Z"})", "timestamp"},
        {R"({"responseType":"RESET","additions":{"rawHashes":[{"prefixSize":4,"rawHa)", "JSON"},
    };
    for (const auto& [body, reason] : diffs) {
        SCOPED_TRACE(body);
        const ThreatListDiffParse parsed = ParseComputeDiffJson(body);
        // An empty error contains none of these reasons, so a body that was wrongly accepted fails
        // here too.
        EXPECT_NE(parsed.error.find(reason), std::string::npos) << parsed.error;
        EXPECT_TRUE(parsed.diff.update.additions.empty());
        EXPECT_TRUE(parsed.diff.update.removalIndices.empty());
    }
    // "AAAAAA==" is four bytes, the length of a prefix, where a threat needs the full 32-byte
    // hash. The timestamp row has a space in place of the "T".
    const std::pair<const char*, const char*> searches[] = {
        {R"({"threats":[{"threatTypes":["MALWARE"],"hash":"AAAAAA=="}]})", "32 bytes"},
        {R"({"threats":[{"threatTypes":[true],"hash":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}]})",
         "neither a name nor a number"},
        {R"({"threats":{}})", "not an array"},
        {R"({"negativeExpireTime":"2026-12-19 18:05:00Z"})", "timestamp"},
    };
    for (const auto& [body, reason] : searches) {
        SCOPED_TRACE(body);
        const WebRiskHashParse parsed = ParseWebRiskHashesJson(body);
        EXPECT_NE(parsed.error.find(reason), std::string::npos) << parsed.error;
        EXPECT_TRUE(parsed.answer.threats.empty());
    }
}

TEST(WebRiskAnswer, ReadsThreatsWithTheirTypesAndExpiry) {
    const WebRiskHashParse parsed = ParseWebRiskHashesJson(R"({
        "threats": [{"threatTypes": ["MALWARE", 3, 9, "THREAT_TYPE_UNSPECIFIED"],
                     "hash": "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAD_4=",
                     "expireTime": "2026-12-19T18:05:00Z"}],
        "negativeExpireTime": "2026-12-19T18:05:00.000000001Z"})");
    ASSERT_TRUE(parsed.ok()) << parsed.error;
    // Asserted, not expected, because the next line indexes the first threat.
    ASSERT_EQ(parsed.answer.threats.size(), 1u);
    const WebRiskThreatHash& threat = parsed.answer.threats[0];
    // The hash ends in "D_4=", written in the URL-safe Base64 alphabet, while the Rice data "+gI="
    // in the first test uses the standard one. Both must decode.
    EXPECT_EQ(threat.hash, std::string(30, '\0') + "\x0f\xfe");
    // The number 3 is turned into its name. The unknown 9 and the unspecified type become empty
    // strings but keep their places, so one unfamiliar type does not cost the whole threat.
    EXPECT_EQ(threat.threatTypes,
              (std::vector<std::string>{"MALWARE", "UNWANTED_SOFTWARE", "", ""}));
    // Needs a system_clock that counts in nanoseconds; a coarser one could not hold the
    // difference.
    EXPECT_EQ(*parsed.answer.negativeExpireTime - *threat.expireTime, std::chrono::nanoseconds(1));
}

TEST(WebRiskAnswer, TimesPastTheClocksRangeAreHeldAtItsEnds) {
    struct Case {
        const char* text;
        // Signed 64-bit nanoseconds reach about 292 years either side of 1970, roughly 1677 to
        // 2262. The years 3858 and 9999 are therefore held at the maximum and year 1 at the
        // minimum, while the end of 2261 is still exact. No value means the text is refused: a
        // missing "Z", a point without digits, or ten digits of fraction where nine are accepted.
        std::optional<Clock::time_point> time;
    } cases[] = {
        {"3858-12-19T18:05:00.25Z", Clock::time_point::max()},
        {"9999-12-31T23:59:59.999999999Z", Clock::time_point::max()},
        {"0001-01-01T00:00:00Z", Clock::time_point::min()},
        {"1970-01-01T00:00:01.5Z", Clock::time_point(std::chrono::milliseconds(1500))},
        {"2261-12-31T23:59:59Z",
         Clock::time_point(std::chrono::sys_days(std::chrono::year(2262) / 1 / 1) -
                           std::chrono::seconds(1))},
        {"2026-12-19T18:05:00", std::nullopt},
        {"2026-12-19T18:05:00.Z", std::nullopt},
        {"2026-12-19T18:05:00.1234567890Z", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseJsonTimestamp(c.text), c.time) << c.text;
    }
}

} // namespace
} // namespace tarnwick::hashlist
