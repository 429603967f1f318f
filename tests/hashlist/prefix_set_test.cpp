/*
 * Checks a sorted prefix set: its checksum against digests made by another tool, its lookups in
 * short and long lists, its refusal of input that is not strictly ascending, and the conversion
 * between a prefix and its bytes. FromSorted returns an optional, so the tests assert that it
 * holds a set before they use it.
 */
#include "hashlist/prefix_set.h"

#include <gtest/gtest.h>

namespace tarnwick::hashlist {
namespace {

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, because a plain char may be negative from 0x80 up and would index in front of the
    // table. 0xe3 gives digits 14 and 3, "e3".
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

TEST(PrefixSet, ChecksumIsSha256OfBigEndianPrefixes) {
    struct Case {
        const char* name;
        // 0x61626364 must be hashed as the bytes "abcd"; in little-endian order they would be
        // "dcba" and the digest another one.
        std::vector<std::uint32_t> prefixes;
        const char* sha256; // from sha256sum over the same bytes
    } cases[] = {
        {"empty list", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"\"abcd\"",
         {0x61626364},
         "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589"},
        {"1, 5, 7", {1, 5, 7}, "463f44b5559753dcd2643e0d476062f369a5efd1f6c820450336964682594b0c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PrefixSet> set = PrefixSet::FromSorted(c.prefixes);
        ASSERT_TRUE(set.has_value());
        EXPECT_EQ(Hex(set->Checksum()), c.sha256);
    }
}

TEST(PrefixSet, FindsExactlyItsPrefixes) {
    // Includes the lowest and highest possible prefixes, where a search is most likely to step
    // over an end.
    const std::optional<PrefixSet> set = PrefixSet::FromSorted({0, 7, 0x1d32c508, 0xFFFFFFFF});
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(set->size(), 4u);
    for (const std::uint32_t present : {0u, 7u, 0x1d32c508u, 0xFFFFFFFFu}) {
        EXPECT_TRUE(set->Contains(present)) << present;
    }
    // Each of these lies one away from a listed prefix.
    for (const std::uint32_t absent : {1u, 6u, 8u, 0x1d32c509u, 0xFFFFFFFEu}) {
        EXPECT_FALSE(set->Contains(absent)) << absent;
    }
    EXPECT_FALSE(PrefixSet().Contains(0));
}

// Large lists are searched through an index of leading bits: every prefix next to a
// bucket edge must still be found, in an evenly spread list and in one where every
// prefix crowds into one bucket.
TEST(PrefixSet, FindsPrefixesAcrossItsIndex) {
    struct Case {
        const char* name;
        // With 60000 prefixes, the even step raises the upper 16 bits by one each time, up to
        // 0xEA5FEA62 without wrapping. The crowded run ends at 0x7FFFEA5F, so its upper 16 bits
        // are 0x7FFF throughout.
        std::uint32_t first, step;
    } const cases[] = {
        {"evenly spread", 0x00000003, 0x00010001},
        {"crowded", 0x7FFF0000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> prefixes;
        for (std::uint32_t i = 0; i < 60000; ++i) {
            prefixes.push_back(c.first + i * c.step);
        }
        const std::optional<PrefixSet> set = PrefixSet::FromSorted(prefixes);
        ASSERT_TRUE(set.has_value());
        int missed = 0, false_hits = 0;
        for (const std::uint32_t p : prefixes) {
            missed += set->Contains(p) ? 0 : 1;
            // Neighbours count as false hits only where the step leaves gaps; in the crowded run
            // most of them are listed themselves.
            false_hits += set->Contains(p - 1) && c.step > 1 ? 1 : 0;
            false_hits += set->Contains(p + 1) && c.step > 1 ? 1 : 0;
        }
        EXPECT_EQ(missed, 0);
        EXPECT_EQ(false_hits, 0);
        // Both values lie outside either list, one below its first prefix and one above its last.
        EXPECT_FALSE(set->Contains(0));
        EXPECT_FALSE(set->Contains(0xFFFFFFFF));
        // At four bytes each the 60000 prefixes take 240000, which leaves less than 60000 bytes
        // for the index.
        EXPECT_LT(set->MemoryBytes(), prefixes.size() * 5);
    }
}

TEST(PrefixSet, RefusesUnsortedOrRepeatedPrefixes) {
    EXPECT_FALSE(PrefixSet::FromSorted({2, 1}).has_value());
    EXPECT_FALSE(PrefixSet::FromSorted({1, 1}).has_value());
}

TEST(PrefixSet, PrefixBytesAreBigEndian) {
    EXPECT_EQ(PrefixBytes(0x1d32c508), std::string("\x1d\x32\xc5\x08"));
    // Only the first four bytes are read, and fewer than four give 0, which is also a valid
    // prefix.
    EXPECT_EQ(PrefixFromBytes("\xba\x78\x16\xbf\x8f"), 0xba7816bfu);
    EXPECT_EQ(PrefixFromBytes("abc"), 0u);
}

} // namespace
} // namespace tarnwick::hashlist
