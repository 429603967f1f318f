#include "codec/base64_coder.h"
#include "hashlist/hash_list_answer.h"
#include "hashlist/safebrowsing_v5.pb.h"

#include <gtest/gtest.h>

namespace tarnwick::hashlist {
namespace {

using std::chrono::milliseconds;

std::string B64(const std::string& bytes) {
    CBase64Coder coder;
    return coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

const std::string kChecksum(32, '\x5a');
const std::string kFullHash = std::string(31, '\x11') + "\x22";

// A batch of two lists: se-4b a partial update with removals {1, 2} and additions of
// Chromium's three-neighbour vector, mw-4b a full list that is empty.
std::string BatchJson() {
    return R"({"hashLists":[{"name":"se-4b","version":"AQI=","partialUpdate":true,)"
           R"("compressedRemovals":{"firstValue":1,"riceParameter":3,"entriesCount":1,)"
           R"("encodedData":"Ag=="},"additionsFourBytes":{"firstValue":"808464432",)"
           R"("riceParameter":3,"entriesCount":2,"encodedData":"Ig=="},)"
           R"("minimumWaitDuration":"1800.5s","sha256Checksum":")" +
           B64(kChecksum) + R"("},{"name":"mw-4b","version":"BA==","unknownField":[1]}]})";
}

std::string BatchProto() {
    wire::BatchGetHashListsResponse response;
    wire::HashList* se = response.add_hash_lists();
    se->set_name("se-4b");
    se->set_version("\x01\x02");
    se->set_partial_update(true);
    wire::RiceDeltaEncoded32Bit* removals = se->mutable_compressed_removals();
    removals->set_first_value(1);
    removals->set_rice_parameter(3);
    removals->set_entries_count(1);
    removals->set_encoded_data("\x02");
    wire::RiceDeltaEncoded32Bit* additions = se->mutable_additions_four_bytes();
    additions->set_first_value(0x30303030);
    additions->set_rice_parameter(3);
    additions->set_entries_count(2);
    additions->set_encoded_data("\x22");
    se->mutable_minimum_wait_duration()->set_seconds(1800);
    se->mutable_minimum_wait_duration()->set_nanos(500'000'000);
    se->set_sha256_checksum(kChecksum);
    wire::HashList* mw = response.add_hash_lists();
    mw->set_name("mw-4b");
    mw->set_version("\x04");
    return response.SerializeAsString();
}

void ExpectBatch(const HashListsParse& parse) {
    ASSERT_TRUE(parse.ok()) << parse.error;
    ASSERT_EQ(parse.lists.size(), 2u);
    const HashListAnswer& se = parse.lists[0];
    EXPECT_EQ(se.name, "se-4b");
    EXPECT_TRUE(se.update.partial);
    EXPECT_EQ(se.update.version, "\x01\x02");
    EXPECT_EQ(se.update.removalIndices, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(se.update.additions,
              (std::vector<std::uint32_t>{0x30303030, 0x30303031, 0x30303032}));
    EXPECT_EQ(se.update.sha256Checksum, kChecksum);
    EXPECT_TRUE(se.update.hasMinimumWait);
    EXPECT_EQ(se.update.minimumWait, milliseconds(1'800'500));
    const HashListAnswer& mw = parse.lists[1];
    EXPECT_EQ(mw.name, "mw-4b");
    EXPECT_FALSE(mw.update.partial);
    EXPECT_EQ(mw.update.version, "\x04");
    EXPECT_TRUE(mw.update.additions.empty());
    EXPECT_TRUE(mw.update.removalIndices.empty());
    EXPECT_EQ(mw.update.sha256Checksum, std::nullopt);
    EXPECT_FALSE(mw.update.hasMinimumWait);
}

TEST(HashListAnswer, JsonAndProtobufGiveTheSameLists) {
    {
        SCOPED_TRACE("JSON");
        ExpectBatch(ParseBatchGetJson(BatchJson()));
    }
    {
        SCOPED_TRACE("protobuf");
        ExpectBatch(ParseBatchGetProto(BatchProto()));
    }
}

TEST(HashListAnswer, ReadsOneListAnswer) {
    const HashListsParse json = ParseHashListJson(R"({"name":"pha-4b","version":"AA==",)"
                                                  R"("additionsFourBytes":{"firstValue":9}})");
    ASSERT_TRUE(json.ok()) << json.error;
    ASSERT_EQ(json.lists.size(), 1u);
    EXPECT_EQ(json.lists[0].update.additions, std::vector<std::uint32_t>{9});

    wire::HashList list;
    list.set_name("pha-4b");
    list.mutable_additions_four_bytes()->set_first_value(9);
    const HashListsParse proto = ParseHashListProto(list.SerializeAsString());
    ASSERT_TRUE(proto.ok()) << proto.error;
    EXPECT_EQ(proto.lists[0].update.additions, std::vector<std::uint32_t>{9});
}

TEST(HashListAnswer, RefusesWrongJson) {
    auto list = [](const std::string& fields) {
        return R"({"hashLists":[{"name":"se-4b",)" + fields + "}]}";
    };
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"not JSON", "{"},
        {"not an object", "[]"},
        {"NUL inside", std::string("{\"hashLists\":[]}\0", 17)},
        {"hashLists not an array", R"({"hashLists":{}})"},
        {"list not an object", R"({"hashLists":[1]})"},
        {"list without a name", R"({"hashLists":[{}]})"},
        {"unknown list", R"({"hashLists":[{"name":"gc-32b"}]})"},
        {"list twice", R"({"hashLists":[{"name":"se-4b"},{"name":"se-4b"}]})"},
        {"name not a string", R"({"hashLists":[{"name":5}]})"},
        {"version not Base64", list(R"("version":"A")")},
        {"partialUpdate a string", list(R"("partialUpdate":"true")")},
        {"checksum of 31 bytes", list(R"("sha256Checksum":")" + B64(std::string(31, 'a')) + "\"")},
        {"wait without unit", list(R"("minimumWaitDuration":"30")")},
        {"wait as a number", list(R"("minimumWaitDuration":30)")},
        {"negative wait", list(R"("minimumWaitDuration":"-1s")")},
        {"Rice object an array", list(R"("additionsFourBytes":[])")},
        {"firstValue negative", list(R"("additionsFourBytes":{"firstValue":-1})")},
        {"firstValue past 32 bits", list(R"("additionsFourBytes":{"firstValue":4294967296})")},
        {"firstValue a fraction", list(R"("additionsFourBytes":{"firstValue":1.5})")},
        {"firstValue not digits", list(R"("additionsFourBytes":{"firstValue":"1x"})")},
        {"negative entriesCount",
         list(R"("additionsFourBytes":{"riceParameter":3,"entriesCount":-1})")},
        {"parameter out of range",
         list(
             R"("additionsFourBytes":{"riceParameter":40,"entriesCount":1,"encodedData":"AAAAAAAA"})")},
        {"Rice data too short",
         list(R"("additionsFourBytes":{"riceParameter":3,"entriesCount":9,"encodedData":"AA=="})")},
        {"removals overflow",
         list(
             R"("compressedRemovals":{"firstValue":4294967295,"riceParameter":3,"entriesCount":1,"encodedData":"Ag=="})")},
        {"8-byte additions", list(R"("additionsEightBytes":{"firstValue":"1"})")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HashListsParse parse = ParseBatchGetJson(c.body);
        EXPECT_FALSE(parse.ok());
        EXPECT_TRUE(parse.lists.empty());
    }
}

TEST(HashListAnswer, RefusesWrongProtobuf) {
    wire::HashList wider;
    wider.set_name("se-4b");
    wider.set_additions_eight_bytes("");
    wire::HashList negativeWait;
    negativeWait.set_name("se-4b");
    negativeWait.mutable_minimum_wait_duration()->set_seconds(-5);
    wire::HashList unknown;
    unknown.set_name("goog-malware");
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"not protobuf", "\xff\xff\xff"},
        {"8-byte additions", wider.SerializeAsString()},
        {"negative wait", negativeWait.SerializeAsString()},
        {"unknown list", unknown.SerializeAsString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseHashListProto(c.body).ok());
    }
}

// A matching hash with details of every kind, and one whose only type is unknown.
std::string SearchJson() {
    return R"({"fullHashes":[{"fullHash":")" + B64(kFullHash) +
           R"(","fullHashDetails":[{"threatType":"MALWARE","attributes":["CANARY"]},)"
           R"({"threatType":"SOCIAL_ENGINEERING","attributes":["FRAME_ONLY"]},)"
           R"({"threatType":"THREAT_TYPE_UNSPECIFIED"},{"threatType":"NEW_THREAT"},)"
           R"({"threatType":"MALWARE","attributes":["NEW_ATTRIBUTE"]}]},)"
           R"({"fullHash":")" +
           B64(std::string(32, '\x33')) +
           R"(","fullHashDetails":[{"threatType":"NEW_THREAT"}]}],"cacheDuration":"300s"})";
}

std::string SearchProto() {
    wire::SearchHashesResponse response;
    wire::FullHash* first = response.add_full_hashes();
    first->set_full_hash(kFullHash);
    auto add = [](wire::FullHash* entry, int type, std::vector<int> attributes) {
        wire::FullHash::FullHashDetail* detail = entry->add_full_hash_details();
        detail->set_threat_type(static_cast<wire::ThreatType>(type));
        for (const int attribute : attributes) {
            detail->add_attributes(static_cast<wire::ThreatAttribute>(attribute));
        }
    };
    add(first, wire::MALWARE, {wire::CANARY});
    add(first, wire::SOCIAL_ENGINEERING, {wire::FRAME_ONLY});
    add(first, wire::THREAT_TYPE_UNSPECIFIED, {});
    add(first, 77, {});
    add(first, wire::MALWARE, {9});
    wire::FullHash* unknownOnly = response.add_full_hashes();
    unknownOnly->set_full_hash(std::string(32, '\x33'));
    add(unknownOnly, 77, {});
    response.mutable_cache_duration()->set_seconds(300);
    return response.SerializeAsString();
}

// "TYPE" for a detail the program understands, "TYPE:CANARY" for a canary, "?" plus
// whatever it kept for one it does not.
std::vector<std::string> Described(const FullHashEntry& entry) {
    std::vector<std::string> out;
    for (const FullHashDetail& d : entry.details) {
        out.push_back(d.CanaryOnly()   ? d.threatType + ":CANARY"
                      : d.Understood() ? d.threatType
                                       : "?" + d.threatType);
    }
    return out;
}

void ExpectSearch(const SearchParse& parse) {
    ASSERT_TRUE(parse.ok()) << parse.error;
    EXPECT_EQ(parse.answer.cacheDuration, milliseconds(300'000));
    ASSERT_EQ(parse.answer.fullHashes.size(), 2u);
    const FullHashEntry& entry = parse.answer.fullHashes[0];
    EXPECT_EQ(entry.fullHash, kFullHash);
    EXPECT_EQ(Described(entry), (std::vector<std::string>{"MALWARE:CANARY", "SOCIAL_ENGINEERING",
                                                          "?", "?", "?MALWARE"}));
    EXPECT_TRUE(entry.details[1].frameOnly);
    EXPECT_EQ(Described(parse.answer.fullHashes[1]), std::vector<std::string>{"?"});
}

TEST(SearchAnswer, JsonAndProtobufKeepEveryDetailOfEveryHash) {
    {
        SCOPED_TRACE("JSON");
        ExpectSearch(ParseSearchJson(SearchJson()));
    }
    {
        SCOPED_TRACE("protobuf");
        ExpectSearch(ParseSearchProto(SearchProto()));
    }
}

TEST(SearchAnswer, ReadsEveryShapeOfAJsonDetail) {
    struct Case {
        const char* details; // the fullHashDetails array
        std::vector<std::string> expected;
    } cases[] = {
        {R"([{"threatType":"MALWARE"}])", {"MALWARE"}},
        {R"([{"threatType":4}])", {"POTENTIALLY_HARMFUL_APPLICATION"}},
        {R"([{"threatType":0}])", {"?"}},
        {R"([{"threatType":99}])", {"?"}},
        {R"([{}])", {"?"}},
        {R"([])", {}},
        {R"([{"threatType":"MALWARE","attributes":[1]}])", {"MALWARE:CANARY"}},
        {R"([{"threatType":"MALWARE","attributes":["CANARY","CANARY"]}])", {"MALWARE:CANARY"}},
        {R"([{"threatType":"MALWARE","attributes":["CANARY","FRAME_ONLY"]}])", {"MALWARE"}},
        {R"([{"threatType":"MALWARE","attributes":[2]}])", {"MALWARE"}},
        {R"([{"threatType":"MALWARE","attributes":["CANARY","NEW_ATTRIBUTE"]}])", {"?MALWARE"}},
        {R"([{"threatType":"MALWARE","attributes":["THREAT_ATTRIBUTE_UNSPECIFIED"]}])",
         {"?MALWARE"}},
        {R"([{"threatType":"MALWARE","attributes":[7]}])", {"?MALWARE"}},
        {R"([{"threatType":"NEW_THREAT","attributes":["CANARY"]}])", {"?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.details);
        const SearchParse parse =
            ParseSearchJson(R"({"fullHashes":[{"fullHash":")" + B64(kFullHash) +
                            R"(","fullHashDetails":)" + c.details + R"(}],"cacheDuration":"1s"})");
        ASSERT_TRUE(parse.ok()) << parse.error;
        ASSERT_EQ(parse.answer.fullHashes.size(), 1u);
        EXPECT_EQ(Described(parse.answer.fullHashes[0]), c.expected);
    }
}

TEST(SearchAnswer, RefusesAFullHashThatIsNot32Bytes) {
    struct Case {
        const char* name;
        std::string hash;
    } cases[] = {
        {"31 bytes", std::string(31, '\x11')}, {"33 bytes", std::string(33, '\x11')}, {"none", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Next to a good hash, so that dropping the bad one would still read as a match.
        const std::string json = R"({"fullHashes":[{"fullHash":")" + B64(kFullHash) +
                                 R"(","fullHashDetails":[{"threatType":"MALWARE"}]},)"
                                 R"({"fullHash":")" +
                                 B64(c.hash) +
                                 R"(","fullHashDetails":[{"threatType":"MALWARE"}]}],)"
                                 R"("cacheDuration":"1s"})";
        const SearchParse fromJson = ParseSearchJson(json);
        EXPECT_FALSE(fromJson.ok());
        EXPECT_TRUE(fromJson.answer.fullHashes.empty());

        wire::SearchHashesResponse response;
        response.add_full_hashes()->set_full_hash(kFullHash);
        response.add_full_hashes()->set_full_hash(c.hash);
        response.mutable_cache_duration()->set_seconds(1);
        const SearchParse fromProto = ParseSearchProto(response.SerializeAsString());
        EXPECT_FALSE(fromProto.ok());
        EXPECT_TRUE(fromProto.answer.fullHashes.empty());
    }
}

TEST(SearchAnswer, NoMatchNeedsOnlyTheCacheDuration) {
    const SearchParse json = ParseSearchJson(R"({"cacheDuration":"0.25s"})");
    ASSERT_TRUE(json.ok()) << json.error;
    EXPECT_TRUE(json.answer.fullHashes.empty());
    EXPECT_EQ(json.answer.cacheDuration, milliseconds(250));

    wire::SearchHashesResponse empty;
    empty.mutable_cache_duration();
    EXPECT_TRUE(ParseSearchProto(empty.SerializeAsString()).ok());
}

TEST(SearchAnswer, RefusesAnswersWithoutAValidCacheDuration) {
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"empty object", "{}"},
        {"cacheDuration in minutes", R"({"cacheDuration":"5m"})"},
        {"fullHashes not an array", R"({"fullHashes":{},"cacheDuration":"300s"})"},
        {"attribute neither a name nor a number",
         R"({"fullHashes":[{"fullHash":")" + B64(kFullHash) +
             R"(","fullHashDetails":[{"attributes":[true]}]}],"cacheDuration":"1s"})"},
        {"threat type neither a name nor a number",
         R"({"fullHashes":[{"fullHash":")" + B64(kFullHash) +
             R"(","fullHashDetails":[{"threatType":1.5}]}],"cacheDuration":"1s"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseSearchJson(c.body).ok());
    }
    EXPECT_FALSE(ParseSearchProto("").ok()); // a valid, empty message without the duration
    EXPECT_FALSE(ParseSearchProto("\x12").ok());
}

TEST(JsonDuration, ReadsSecondsRoundingUpToMilliseconds) {
    struct Case {
        const char* text;
        std::optional<milliseconds> expected;
    } cases[] = {
        {"1800s", milliseconds(1'800'000)},
        {"1.5s", milliseconds(1'500)},
        {"0s", milliseconds(0)},
        {"0.000000001s", milliseconds(1)},
        {"2.001000s", milliseconds(2'001)},
        {"", std::nullopt},
        {"s", std::nullopt},
        {"1", std::nullopt},
        {"1.s", std::nullopt},
        {".5s", std::nullopt},
        {"-1s", std::nullopt},
        {" 1s", std::nullopt},
        {"1e3s", std::nullopt},
        {"1.0000000001s", std::nullopt},
        {"315576000001s", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseJsonDuration(c.text), c.expected);
    }
}

} // namespace
} // namespace tarnwick::hashlist
