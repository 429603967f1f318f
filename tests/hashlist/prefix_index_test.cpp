#include "hashlist/prefix_index.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

namespace tarnwick::hashlist {
namespace {

PrefixSet SetOf(std::vector<std::uint32_t> prefixes) {
    std::sort(prefixes.begin(), prefixes.end());
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    return *PrefixSet::FromSorted(std::move(prefixes));
}

PrefixSet RandomSet(std::mt19937& random, std::size_t count) {
    std::vector<std::uint32_t> prefixes(count);
    for (std::uint32_t& prefix : prefixes) {
        prefix = random();
    }
    return SetOf(std::move(prefixes));
}

// What the index must answer, from the plain sorted arrays.
unsigned Expected(std::span<const PrefixSet* const> lists, std::uint32_t prefix) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        if (lists[i] != nullptr &&
            std::binary_search(lists[i]->prefixes().begin(), lists[i]->prefixes().end(), prefix)) {
            mask |= 1u << i;
        }
    }
    return mask;
}

// Checks every listed prefix, its neighbours and random others against the arrays, for
// an index built on one thread and for ones whose buckets were split among threads
// (where a part's first or last bucket is easy to lose).
void ExpectAgreesWithLists(std::span<const PrefixSet* const> lists, std::mt19937& random) {
    const std::array<PrefixIndex, 3> indexes = {PrefixIndex(lists), PrefixIndex(lists, 4),
                                                PrefixIndex(lists, 7)};
    std::array<std::size_t, 3> wrong{};
    std::vector<std::uint32_t> all;
    for (const PrefixSet* list : lists) {
        if (list != nullptr) {
            all.insert(all.end(), list->prefixes().begin(), list->prefixes().end());
        }
    }
    std::sort(all.begin(), all.end());
    const std::size_t distinct =
        static_cast<std::size_t>(std::unique(all.begin(), all.end()) - all.begin());
    all.resize(distinct);
    const auto check = [&](std::uint32_t prefix) {
        const unsigned expected = Expected(lists, prefix);
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            wrong[i] += indexes[i].ListsHolding(prefix) != expected ? 1 : 0;
        }
    };
    for (const std::uint32_t prefix : all) {
        check(prefix);
        check(prefix - 1);
        check(prefix + 1);
    }
    for (int i = 0; i < 200000; ++i) {
        check(static_cast<std::uint32_t>(random()));
    }
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wrong[i], 0u);
        EXPECT_EQ(indexes[i].size(), distinct);
    }
}

// A listed prefix the index missed would turn a threat into "good", and one it gave the
// wrong lists would report the wrong threat: the index must agree with the sorted
// arrays for every listed prefix and every other one tried, at every list size.
TEST(PrefixIndex, AgreesWithTheSortedListsAtEverySize) {
    std::mt19937 random(29);
    const std::size_t sizes[][3] = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {100, 3, 0}, {50000, 50000, 1000}, {1000000, 1, 70000}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size[0]);
        const std::array<PrefixSet, 3> sets = {
            RandomSet(random, size[0]), RandomSet(random, size[1]), RandomSet(random, size[2])};
        const std::array<const PrefixSet*, 4> lists = {&sets[0], nullptr, &sets[1], &sets[2]};
        ExpectAgreesWithLists(lists, random);
    }
}

// Prefixes shared between lists carry every list's bit, and those at bucket edges
// (first and last of a bucket, of the first and last bucket) are found.
TEST(PrefixIndex, SharedPrefixesAndBucketEdges) {
    std::mt19937 random(5);
    const std::vector<std::uint32_t> edges = {0,          1,          0xFFFF,     0x10000,
                                              0x1FFFF,    0x20000,    0x7FFFFFFF, 0x80000000,
                                              0xFFFEFFFF, 0xFFFF0000, 0xFFFFFFFE, 0xFFFFFFFF};
    std::vector<std::uint32_t> half(edges.begin(), edges.begin() + 6);
    std::vector<PrefixSet> sets = {SetOf(edges),        SetOf(half),  SetOf({0xFFFF, 0xFFFFFFFF}),
                                   SetOf({}),           SetOf(edges), SetOf({0x10000}),
                                   SetOf({0x80000000}), SetOf(edges)};
    std::vector<const PrefixSet*> lists;
    for (const PrefixSet& set : sets) {
        lists.push_back(&set);
    }
    ExpectAgreesWithLists(lists, random);
    const PrefixIndex index(lists);
    EXPECT_EQ(index.ListsHolding(0xFFFFFFFF), 0b10010101u);
    EXPECT_EQ(index.ListsHolding(0x10000), 0b10110011u);
    EXPECT_EQ(index.ListsHolding(0xFFFF0001), 0u);
}

TEST(PrefixIndex, EmptyAndTooManyLists) {
    EXPECT_EQ(PrefixIndex().ListsHolding(0), 0u);
    EXPECT_EQ(PrefixIndex().MemoryBytes(), 0u);
    const PrefixSet one = SetOf({42});
    const std::array<const PrefixSet*, 9> nine = {&one, &one, &one, &one, &one,
                                                  &one, &one, &one, &one};
    EXPECT_THROW(PrefixIndex{nine}, std::invalid_argument);
}

// The index's share of the lists' memory: at most 3.5 bytes a distinct prefix for lists
// of real size, so that lists and index together stay under 8 bytes a prefix.
TEST(PrefixIndex, MemoryPerPrefix) {
    std::mt19937 random(3);
    const PrefixSet set = RandomSet(random, 1000000);
    const std::array<const PrefixSet*, 1> lists = {&set};
    const PrefixIndex index(lists);
    EXPECT_LE(index.MemoryBytes(), set.size() * 7 / 2);
    EXPECT_LE(index.MemoryBytes() + set.MemoryBytes(), set.size() * 8);
}

} // namespace
} // namespace tarnwick::hashlist
