/*
 * Runs one table of updates against the same stored list of 32-bit prefixes and checks which are
 * merged and which are refused. Each row becomes a HashListUpdate, goes through ApplyUpdate, and
 * is compared by error and by the resulting prefixes. The table gives the prefixes a checksum is
 * to be computed from, and ChecksumOf turns them into the digest, so no digests are written out
 * here. A second test pins the texts that describe the errors.
 */
#include "hashlist/list_update.h"

#include <gtest/gtest.h>

namespace tarnwick::hashlist {
namespace {

// The result of FromSorted is dereferenced unchecked, so the prefixes must be strictly ascending:
// an unsorted or repeated list gives no set to take a checksum from.
std::string ChecksumOf(std::vector<std::uint32_t> prefixes) {
    return PrefixSet::FromSorted(std::move(prefixes))->Checksum();
}

TEST(ApplyUpdate, MergesOrRefusesEachUpdate) {
    // Removal indices are positions in this list, counted before anything is removed or added. {0,
    // 2} takes out 10 and 30, leaving 20 and 40, and 15, 35 and 50 are then merged in. Index 4 is
    // the first one out of range.
    const std::vector<std::uint32_t> stored{10, 20, 30, 40};
    struct Case {
        const char* name;
        // False replaces the stored list, so removals have nothing to act on: index 9 is past the
        // four stored prefixes, yet that row succeeds.
        bool partial;
        std::vector<std::uint32_t> removals;
        std::vector<std::uint32_t> additions;
        // {{}} is a checksum that is present and taken over the empty list, while std::nullopt
        // sends none. An empty full list is accepted with the first and refused with the second.
        std::optional<std::vector<std::uint32_t>> checksumOf; // checksum given: of this list
        // The rows with bad indices or additions carry no checksum either, and still expect their
        // own error: faults of form are reported ahead of MissingChecksum.
        UpdateError error;
        std::vector<std::uint32_t> expected;
    } cases[] = {
        {"full list replaces", false, {}, {1, 2}, {{1, 2}}, UpdateError::None, {1, 2}},
        {"full list ignores removals", false, {9}, {5}, {{5}}, UpdateError::None, {5}},
        {"empty full list", false, {}, {}, {{}}, UpdateError::None, {}},
        {"removals then additions",
         true,
         {0, 2},
         {15, 35, 50},
         {{15, 20, 35, 40, 50}},
         UpdateError::None,
         {15, 20, 35, 40, 50}},
        {"re-adding a removed prefix",
         true,
         {1},
         {20},
         {{10, 20, 30, 40}},
         UpdateError::None,
         {10, 20, 30, 40}},
        {"additions before and after",
         true,
         {},
         {5, 45},
         {{5, 10, 20, 30, 40, 45}},
         UpdateError::None,
         {5, 10, 20, 30, 40, 45}},
        {"remove everything", true, {0, 1, 2, 3}, {}, {{}}, UpdateError::None, {}},
        {"no change", true, {}, {}, std::nullopt, UpdateError::None, {10, 20, 30, 40}},
        {"addition already present",
         true,
         {},
         {30},
         std::nullopt,
         UpdateError::AdditionAlreadyPresent,
         {}},
        {"removal index past the end",
         true,
         {4},
         {},
         std::nullopt,
         UpdateError::RemovalIndexOutOfRange,
         {}},
        {"removal indices out of order",
         true,
         {2, 1},
         {},
         std::nullopt,
         UpdateError::RemovalIndicesNotAscending,
         {}},
        {"removal index repeated",
         true,
         {1, 1},
         {},
         std::nullopt,
         UpdateError::RemovalIndicesNotAscending,
         {}},
        {"additions out of order",
         true,
         {},
         {35, 15},
         std::nullopt,
         UpdateError::AdditionsNotAscending,
         {}},
        {"addition repeated in a full list",
         false,
         {},
         {5, 5},
         std::nullopt,
         UpdateError::AdditionsNotAscending,
         {}},
        // Without a checksum only an update that changes nothing is taken.
        {"full list without a checksum",
         false,
         {},
         {1, 2},
         std::nullopt,
         UpdateError::MissingChecksum,
         {}},
        {"empty full list without a checksum",
         false,
         {},
         {},
         std::nullopt,
         UpdateError::MissingChecksum,
         {}},
        {"partial additions without a checksum",
         true,
         {},
         {5},
         std::nullopt,
         UpdateError::MissingChecksum,
         {}},
        {"partial removals without a checksum",
         true,
         {0},
         {},
         std::nullopt,
         UpdateError::MissingChecksum,
         {}},
        {"checksum of another list",
         true,
         {0},
         {},
         {{10, 20, 30, 40}},
         UpdateError::ChecksumMismatch,
         {}},
    };
    const PrefixSet old = *PrefixSet::FromSorted(stored);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HashListUpdate update;
        update.partial = c.partial;
        update.removalIndices = c.removals;
        update.additions = c.additions;
        // Left unset when the row has none, which keeps "missing" apart from "wrong". Removing
        // index 0 leaves 20, 30, 40: without a checksum that is MissingChecksum, with the one of
        // 10, 20, 30, 40 it is ChecksumMismatch.
        if (c.checksumOf) {
            update.sha256Checksum = ChecksumOf(*c.checksumOf);
        }
        const UpdateResult result = ApplyUpdate(old, update);
        EXPECT_EQ(result.error, c.error) << DescribeUpdateError(result.error);
        // Compared for refused rows as well, where the empty expected list shows that no
        // half-merged result comes back.
        EXPECT_EQ(std::vector<std::uint32_t>(result.list.prefixes().begin(),
                                             result.list.prefixes().end()),
                  c.expected);
    }
}

TEST(ApplyUpdate, ErrorsHaveReasons) {
    EXPECT_EQ(DescribeUpdateError(UpdateError::None), "");
    EXPECT_EQ(DescribeUpdateError(UpdateError::ChecksumMismatch), "checksum mismatch");
    EXPECT_EQ(DescribeUpdateError(UpdateError::MissingChecksum), "no checksum");
    EXPECT_EQ(DescribeUpdateError(UpdateError::RemovalIndexOutOfRange),
              "removal index out of range");
}

} // namespace
} // namespace tarnwick::hashlist
