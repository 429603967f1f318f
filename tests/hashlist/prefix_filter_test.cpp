/*
 * Checks a filter built over several prefix lists, which may let an unlisted prefix through but
 * must not stop a listed one. Random sets from a fixed seed are handed over as pointers; the test
 * counts the listed prefixes that are blocked and the random ones that pass. A second test sets a
 * filter built over no lists apart from one that was not built at all.
 */
#include "hashlist/prefix_filter.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <random>

namespace tarnwick::hashlist {
namespace {

// Sorts and drops repeats because FromSorted refuses both and its result is dereferenced
// unchecked. The set can therefore be smaller than count.
PrefixSet RandomSet(std::mt19937& random, std::size_t count) {
    std::vector<std::uint32_t> prefixes(count);
    for (std::uint32_t& prefix : prefixes) {
        prefix = random();
    }
    std::sort(prefixes.begin(), prefixes.end());
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    return *PrefixSet::FromSorted(std::move(prefixes));
}

// A filter that said "no" to a listed prefix would turn a threat into "good": every
// prefix of every list must pass, whatever the lists' sizes, and most others must not.
TEST(PrefixFilter, PassesEveryListedPrefixAndStopsMostOthers) {
    std::mt19937 random(7);
    const std::size_t sizes[][3] = {{1, 0, 0}, {100, 3, 0}, {50000, 50000, 1000}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size[0]);
        const std::array<PrefixSet, 3> sets = {
            RandomSet(random, size[0]), RandomSet(random, size[1]), RandomSet(random, size[2])};
        // The null in the middle must be skipped without losing the two lists behind it.
        const std::array<const PrefixSet*, 4> lists = {&sets[0], nullptr, &sets[1], &sets[2]};
        const PrefixFilter filter(lists);
        std::size_t listed = 0, blocked = 0;
        for (const PrefixSet& set : sets) {
            listed += set.size();
            for (const std::uint32_t prefix : set.prefixes()) {
                blocked += filter.MayHold(prefix) ? 0 : 1;
            }
        }
        EXPECT_EQ(blocked, 0u);
        std::size_t passed = 0;
        for (int i = 0; i < 100000; ++i) {
            // At most 101000 of 2^32 values are listed, so nearly every random prefix that passes
            // is a false "maybe".
            passed += filter.MayHold(random()) ? 1 : 0;
        }
        EXPECT_LT(passed, 40000u);
        // One byte for each listed prefix, with a floor of 8 bytes for the tiny lists.
        EXPECT_LE(filter.MemoryBytes(), std::max<std::size_t>(8, listed));
    }
}

TEST(PrefixFilter, WithoutListsSaysNoAndUnbuiltSaysMaybe) {
    const std::array<const PrefixSet*, 1> none = {nullptr};
    EXPECT_FALSE(PrefixFilter(none).MayHold(0));
    EXPECT_FALSE(PrefixFilter(std::span<const PrefixSet* const>()).MayHold(0x12345678));
    EXPECT_TRUE(PrefixFilter().MayHold(0));
    EXPECT_TRUE(PrefixFilter().MayHold(0xFFFFFFFF));
}

} // namespace
} // namespace tarnwick::hashlist
