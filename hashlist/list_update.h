// Applying one v5 hash-list update to the stored list: a full list replaces it; a
// partial one removes indices of the old sorted list and then merges additions; the
// result must match the update's checksum. Only a partial update that changes nothing
// may come without one (the list stays as it was). Pure, any thread.
#pragma once

#include "hashlist/prefix_set.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::hashlist {

// One list's update as the answer carried it, Rice data already decoded.
struct HashListUpdate {
    bool partial = false;
    // 0-based indices into the old sorted list, ascending (a full list carries none).
    std::vector<std::uint32_t> removalIndices;
    // The prefixes to add, strictly ascending.
    std::vector<std::uint32_t> additions;
    // 32 bytes; absent only when the list did not change (a partial update with no
    // removals and no additions).
    std::optional<std::string> sha256Checksum;
    // Opaque bytes to store and send back with the next request.
    std::string version;
    // How long to wait before asking again; absent or zero means more is waiting.
    std::chrono::milliseconds minimumWait{0};
    bool hasMinimumWait = false;
};

enum class UpdateError {
    None,
    RemovalIndexOutOfRange,
    RemovalIndicesNotAscending, // out of order or repeated
    AdditionsNotAscending,      // out of order or repeated
    AdditionAlreadyPresent,
    ChecksumMismatch,
    MissingChecksum, // a full list, or a partial update that changes it, without a checksum
};

// A short English reason ("checksum mismatch", "no checksum", ...); "" for None.
std::string_view DescribeUpdateError(UpdateError error);

struct UpdateResult {
    UpdateError error = UpdateError::None;
    PrefixSet list; // the updated list; empty when error is not None
    bool ok() const { return error == UpdateError::None; }
};

// The list after `update`. On any error the stored list and its version are no longer
// to be trusted: the caller drops both and fetches the list whole. A full list
// ignores removal indices, since it replaces everything they could point at.
UpdateResult ApplyUpdate(const PrefixSet& stored, const HashListUpdate& update);

// Whether `update` leaves the list as it is: a partial update with no removals and no
// additions, the usual answer when nothing changed since the version sent.
bool ChangesNothing(const HashListUpdate& update);
// For an update that changes nothing: None when the stored list still matches the
// update's checksum (or it carries none), ChecksumMismatch when not. The same verdict
// ApplyUpdate gives, without copying the list: the caller keeps `stored` as it is.
UpdateError VerifyUnchanged(const PrefixSet& stored, const HashListUpdate& update);

} // namespace tarnwick::hashlist
