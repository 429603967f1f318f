#include "hashlist/rice_decoder.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace tarnwick::hashlist {
namespace {

// Google's and Chromium's published vectors, each checked in both directions: the
// bytes decode to the values, and the values encode to exactly those bytes.
TEST(RiceCoding, PublishedVectorsDecodeAndEncode) {
    struct Case {
        const char* name;
        std::uint32_t firstValue;
        int parameter;
        std::string data;
        std::vector<std::uint32_t> values;
    } cases[] = {
        {"Go client deltas 15 and 9", 0, 2, "\xf7\x02", {0, 15, 24}},
        {"Chromium three neighbours", 0x30303030, 3, "\x22", {0x30303030, 0x30303031, 0x30303032}},
        {"Chromium example.com prefixes",
         489866504,
         30,
         std::string("\x74\x00\xd2\x97\x1b\xed\x49\x74\x00", 9),
         {0x1d32c508, 0x291bc542, 0xf7a502e5}},
        {"Chromium large delta", 0, 26, std::string("\xcf\x7d\x00\x00", 4), {0, 0x100003ee}},
        {"single value", 7, 5, "", {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto count = static_cast<std::uint32_t>(c.values.size() - 1);
        EXPECT_EQ(DecodeRiceValues(c.firstValue, c.parameter, count, c.data), c.values);
        const std::optional<RiceEncoded> encoded = EncodeRiceValues(c.values, c.parameter);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(encoded->firstValue, c.firstValue);
        EXPECT_EQ(encoded->entriesCount, count);
        EXPECT_EQ(encoded->encodedData, c.data);
    }
}

TEST(RiceCoding, DeltasAloneFollowGoogleExamples) {
    EXPECT_EQ(DecodeRiceDeltas(2, 2, "\xf7\x02"), (std::vector<std::uint32_t>{15, 9}));
    // Google's description: the list 1, 5, 7, 13 is the first value 1 and deltas 4, 2, 6.
    const std::optional<RiceEncoded> encoded = EncodeRiceValues({{1, 5, 7, 13}}, 2);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->firstValue, 1u);
    EXPECT_EQ(DecodeRiceDeltas(2, encoded->entriesCount, encoded->encodedData),
              (std::vector<std::uint32_t>{4, 2, 6}));
}

TEST(RiceCoding, RefusesUnsoundInput) {
    struct Case {
        const char* name;
        std::uint32_t firstValue;
        int parameter;
        std::uint32_t count;
        std::string data;
    } cases[] = {
        {"parameter 0", 0, 0, 1, "\x00"},
        {"parameter 33", 0, 33, 1, std::string(8, '\0')},
        {"no data for a delta", 0, 3, 1, ""},
        {"quotient never ends", 0, 3, 1, "\xff"},
        {"second quotient cut short", 0, 3, 2, "\xf0"},
        {"remainder cut short", 0, 3, 2, "\x70"},
        {"value passes 2^32 - 1", 0xFFFFFFFF, 3, 1, "\x02"},
        {"delta passes 32 bits", 0, 32, 1, std::string("\x01\x00\x00\x00\x00", 5)},
        {"count far beyond the data", 0, 3, 0xFFFFFFFF, std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeRiceValues(c.firstValue, c.parameter, c.count, c.data), std::nullopt);
    }
}

TEST(RiceCoding, EncoderRefusesWhatItCannotRepresent) {
    EXPECT_EQ(EncodeRiceValues({}, 3), std::nullopt);
    EXPECT_EQ(EncodeRiceValues({{5, 4}}, 3), std::nullopt);
    EXPECT_EQ(EncodeRiceValues({{1, 2}}, 0), std::nullopt);
}

// Sorted random lists with repeats and large gaps survive a round trip at every
// parameter, including long unary runs at small parameters.
TEST(RiceCoding, RandomListsRoundTripAtEveryParameter) {
    std::mt19937 random(20261216);
    for (int parameter = 1; parameter <= 32; ++parameter) {
        SCOPED_TRACE(parameter);
        std::vector<std::uint32_t> values{static_cast<std::uint32_t>(random() % 1000)};
        const std::uint32_t step = parameter < 12 ? 1u << (parameter + 4) : 0xFFFFFFFF / 400;
        while (values.size() < 300 && values.back() < 0xFFFFFFFF - step) {
            values.push_back(values.back() + static_cast<std::uint32_t>(random() % step));
        }
        if (parameter >= 12) { // the top value, without a gigabyte of unary bits
            values.push_back(0xFFFFFFFF);
        }
        const std::optional<RiceEncoded> encoded = EncodeRiceValues(values, parameter);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(DecodeRiceValues(encoded->firstValue, parameter, encoded->entriesCount,
                                   encoded->encodedData),
                  values);
    }
}

// v4's RiceDeltaEncoding, which Web Risk serves, has the same bit stream: Chromium's
// v4_rice_unittest.cc decodes these deltas (its "interesting values", which it says match
// the vectors Google's own service tests with) from the bytes below.
TEST(RiceCoding, V4DeltaVectorsDecode) {
    struct Case {
        int parameter;
        std::string data;
        std::vector<std::uint32_t> deltas;
    } cases[] = {
        {2, "\xf7\x02", {15, 9}},
        {28,
         "\xbf\xa8\x3f\xfb\xfc\xfb\x5e\x27\xe6\xc3\x1d\xc6\x38",
         {1777762129, 2093280223, 924369848}},
        {28,
         std::string("\x54\x60\x7b\xe7\x0a\x5f\xc1\xdc\xee\x69\xde\xfe\x58\x3c\xa3\xd6\xa5\xf2\x10"
                     "\x8c\x4a\x59\x56\x00",
                     24),
         {62763050, 1046523781, 192522171, 1800511020, 4442775, 582142548}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        EXPECT_EQ(
            DecodeRiceDeltas(c.parameter, static_cast<std::uint32_t>(c.deltas.size()), c.data),
            c.deltas);
    }
}

// The byte order of a prefix: Firefox's v4 parser (ProtocolParserProtobuf.cpp, from
// Google's v4 compression guide) works the example of the prefixes 00000001, 00000200,
// 00030000 and 04000000, whose v4 integers are their little-endian readings sorted:
// 4, 768, 131072, 16777216. v5 keeps the big-endian readings, already in order.
TEST(RiceCoding, PrefixOrderFollowsTheFormat) {
    const std::vector<std::uint32_t> prefixes{0x00000001, 0x00000200, 0x00030000, 0x04000000};
    const std::vector<std::uint32_t> v4Integers{4, 768, 131072, 16777216};
    const std::optional<RiceEncoded> v4 = EncodeRicePrefixes(prefixes, 10, RiceOrder::LittleEndian);
    ASSERT_TRUE(v4.has_value());
    EXPECT_EQ(DecodeRiceValues(v4->firstValue, 10, v4->entriesCount, v4->encodedData), v4Integers);
    EXPECT_EQ(DecodeRicePrefixes(*v4, RiceOrder::LittleEndian), prefixes);
    // Read with the other format's order the same bytes name other prefixes: the order
    // is not a detail a decoder may guess.
    EXPECT_NE(DecodeRicePrefixes(*v4, RiceOrder::BigEndian), prefixes);

    const std::optional<RiceEncoded> v5 = EncodeRicePrefixes(prefixes, 10, RiceOrder::BigEndian);
    ASSERT_TRUE(v5.has_value());
    EXPECT_EQ(DecodeRiceValues(v5->firstValue, 10, v5->entriesCount, v5->encodedData), prefixes);
    EXPECT_EQ(DecodeRicePrefixes(*v5, RiceOrder::BigEndian), prefixes);
}

// Random prefix sets survive encoding and decoding in both orders.
TEST(RiceCoding, RandomPrefixesRoundTripInBothOrders) {
    std::mt19937 random(7);
    for (const RiceOrder order : {RiceOrder::BigEndian, RiceOrder::LittleEndian}) {
        std::vector<std::uint32_t> prefixes;
        for (int i = 0; i < 2000; ++i) {
            prefixes.push_back(static_cast<std::uint32_t>(random()));
        }
        std::sort(prefixes.begin(), prefixes.end());
        prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
        const std::optional<RiceEncoded> encoded = EncodeRicePrefixes(prefixes, 20, order);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(DecodeRicePrefixes(*encoded, order), prefixes);
    }
}

} // namespace
} // namespace tarnwick::hashlist
