// Reading the two v5 answers of the local mode, in either encoding Google serves
// (JSON with alt=json, protobuf with alt=proto): hashLists:batchGet (and a single
// hashList) into each list's name and decoded update, and hashes:search into the full
// hashes with their threat details. Strict: an answer of the wrong shape, with bad
// Base64, bad Rice data, a list that is not one of the five or a list given twice is
// refused as a whole with a reason. Pure functions, safe on any thread.
#pragma once

#include "hashlist/list_update.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::hashlist {

struct HashListAnswer {
    std::string name; // one of kThreatLists
    HashListUpdate update;
};

struct HashListsParse {
    std::vector<HashListAnswer> lists; // in the answer's order; empty on error
    std::string error;                 // why the answer was refused; "" when it was not
    bool ok() const { return error.empty(); }
};

// {"hashLists":[HashList,...]}; an absent "hashLists" gives no lists.
HashListsParse ParseBatchGetJson(std::string_view body);
// One HashList object, as GET /v5/hashList/{name} answers.
HashListsParse ParseHashListJson(std::string_view body);
// The same two answers as protobuf (BatchGetHashListsResponse and HashList).
HashListsParse ParseBatchGetProto(std::string_view body);
HashListsParse ParseHashListProto(std::string_view body);

// One detail of a full hash as the answer gave it. A detail the program cannot read in
// full (an unspecified or unknown threat type, an attribute it does not know) is kept:
// the hash still matched, and the caller shows an unknown threat rather than nothing.
struct FullHashDetail {
    std::string threatType;        // one of the threat types in kThreatLists; "" when unknown
    bool canary = false;           // CANARY: not for enforcement
    bool frameOnly = false;        // FRAME_ONLY: enforce on frames only
    bool unknownAttribute = false; // an attribute unspecified or unknown to the program
    // A known type whose attributes are all CANARY: a test entry, not a threat.
    bool CanaryOnly() const {
        return canary && !frameOnly && !unknownAttribute && !threatType.empty();
    }
    // A known type with only known attributes: the row can name the threat.
    bool Understood() const { return !threatType.empty() && !unknownAttribute; }
};

struct FullHashEntry {
    std::string fullHash;                // 32 bytes
    std::vector<FullHashDetail> details; // may be empty: a match of no known type
};

struct SearchAnswer {
    // Every full hash of the answer, with every detail. A hash that is not 32 bytes makes
    // the whole answer invalid instead, since the prefix it stands for cannot be settled.
    std::vector<FullHashEntry> fullHashes;
    // How long every prefix asked stays cached, rounded up to whole milliseconds.
    std::chrono::milliseconds cacheDuration{0};
};

struct SearchParse {
    SearchAnswer answer;
    std::string error; // "" when the answer was read
    bool ok() const { return error.empty(); }
};

// {"fullHashes":[...],"cacheDuration":"300s"}; a missing cacheDuration makes the
// answer invalid, an absent fullHashes means nothing matched.
SearchParse ParseSearchJson(std::string_view body);
// SearchHashesResponse as protobuf, under the same rules.
SearchParse ParseSearchProto(std::string_view body);

// A protobuf JSON duration ("1800s", "1.5s", up to nine fraction digits) in
// milliseconds, rounded up; nullopt for anything else, negative durations included.
std::optional<std::chrono::milliseconds> ParseJsonDuration(std::string_view text);

} // namespace tarnwick::hashlist
