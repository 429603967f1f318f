/*
 * Works out the list that results from an update and accepts it only if it can be verified.
 * ApplyUpdate checks the order and range of the inputs, builds the new values by Merge or by
 * copying a full list, turns them into a PrefixSet and compares checksums. Merge relies on those
 * checks having been made first. ChangesNothing and VerifyUnchanged form a shorter path for
 * updates without changes: the first picks them out, the second checks the stored list where it
 * stands. The inputs are never modified.
 */
#include "hashlist/list_update.h"

#include <algorithm>
#include <functional>

namespace tarnwick::hashlist {
namespace {

// Looks for a neighbouring pair whose left value is not smaller, so repeats fail as well: {3, 5,
// 5} stops at the two fives. Empty and one-element lists pass.
bool StrictlyAscending(const std::vector<std::uint32_t>& values) {
    return std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) == values.end();
}

UpdateResult Failed(UpdateError error) {
    return UpdateResult{error, PrefixSet()};
}

// The old list without the removed indices, merged with the additions; nullopt when
// an addition is already there after the removals.
std::optional<std::vector<std::uint32_t>> Merge(std::span<const std::uint32_t> old,
                                                const std::vector<std::uint32_t>& removals,
                                                const std::vector<std::uint32_t>& additions) {
    std::vector<std::uint32_t> merged;
    // The removals are distinct and below old.size(), as ApplyUpdate has checked, so there are no
    // more of them than old entries and the unsigned subtraction cannot wrap.
    merged.reserve(old.size() - removals.size() + additions.size());
    auto removal = removals.begin();
    auto addition = additions.begin();
    // With old {10, 20, 30}, removals {1} and additions {5, 20}: 5 goes in before 10, index 1 is
    // skipped, then the new 20 goes in before 30, giving {5, 10, 20, 30}.
    for (std::size_t i = 0; i < old.size(); ++i) {
        // Indices refer to the old list, not to the shrinking result. Skipping comes before the
        // additions are compared, so a value may be removed and added again in one update.
        if (removal != removals.end() && *removal == i) {
            ++removal;
            continue;
        }
        for (; addition != additions.end() && *addition < old[i]; ++addition) {
            merged.push_back(*addition);
        }
        // The loop above stopped at an addition no smaller than old[i], so equality means the
        // value is kept and added at once.
        if (addition != additions.end() && *addition == old[i]) {
            return std::nullopt;
        }
        merged.push_back(old[i]);
    }
    // What remains is larger than every kept entry, or the old list kept none, so it can go at the
    // end as it is.
    merged.insert(merged.end(), addition, additions.end());
    return merged;
}

} // namespace

std::string_view DescribeUpdateError(UpdateError error) {
    switch (error) {
    case UpdateError::None:
        return "";
    case UpdateError::RemovalIndexOutOfRange:
        return "removal index out of range";
    case UpdateError::RemovalIndicesNotAscending:
        return "removal indices not ascending";
    case UpdateError::AdditionsNotAscending:
        return "additions not ascending";
    case UpdateError::AdditionAlreadyPresent:
        return "addition already present";
    case UpdateError::ChecksumMismatch:
        return "checksum mismatch";
    case UpdateError::MissingChecksum:
        return "no checksum";
    }
    // Reached only by a value outside the enumerators.
    return "unknown update error";
}

UpdateResult ApplyUpdate(const PrefixSet& stored, const HashListUpdate& update) {
    if (!StrictlyAscending(update.additions)) {
        return Failed(UpdateError::AdditionsNotAscending);
    }
    std::vector<std::uint32_t> values;
    if (update.partial) {
        if (!StrictlyAscending(update.removalIndices)) {
            return Failed(UpdateError::RemovalIndicesNotAscending);
        }
        // The indices are known to ascend, so the last is the largest and one comparison covers
        // them all. For a stored list of 3 entries, index 2 passes and 3 fails.
        if (!update.removalIndices.empty() && update.removalIndices.back() >= stored.size()) {
            return Failed(UpdateError::RemovalIndexOutOfRange);
        }
        std::optional<std::vector<std::uint32_t>> merged =
            Merge(stored.prefixes(), update.removalIndices, update.additions);
        if (!merged) {
            return Failed(UpdateError::AdditionAlreadyPresent);
        }
        values = std::move(*merged);
    } else {
        values = update.additions;
    }
    std::optional<PrefixSet> list = PrefixSet::FromSorted(std::move(values));
    if (!list) {
        // Merging ascending inputs without a repeat gives an ascending list.
        return Failed(UpdateError::AdditionAlreadyPresent);
    }
    if (!update.sha256Checksum) {
        // Without a checksum nothing shows that the list came whole and was merged into
        // the same list the server holds; only an update that changes nothing is let be.
        const bool changes =
            !update.partial || !update.removalIndices.empty() || !update.additions.empty();
        // A full list counts as a change even with no additions, because it would replace the
        // stored list with an empty one.
        if (changes) {
            return Failed(UpdateError::MissingChecksum);
        }
    } else if (list->Checksum() != *update.sha256Checksum) {
        return Failed(UpdateError::ChecksumMismatch);
    }
    return UpdateResult{UpdateError::None, std::move(*list)};
}

bool ChangesNothing(const HashListUpdate& update) {
    return update.partial && update.removalIndices.empty() && update.additions.empty();
}

// Does not check that the update is free of changes, so ask ChangesNothing first; otherwise the
// checksum of the new list is held against the old one. With a checksum present, the whole stored
// list is hashed.
UpdateError VerifyUnchanged(const PrefixSet& stored, const HashListUpdate& update) {
    if (update.sha256Checksum && stored.Checksum() != *update.sha256Checksum) {
        return UpdateError::ChecksumMismatch;
    }
    return UpdateError::None;
}

} // namespace tarnwick::hashlist
