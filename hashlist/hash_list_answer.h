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

struct FullHashDetail {
    std::string threatType; // one of the threat types in kThreatLists
    bool canary = false;    // not for enforcement
    bool frameOnly = false; // enforce on frames only
};

struct FullHashEntry {
    std::string fullHash; // 32 bytes
    std::vector<FullHashDetail> details;
};

struct SearchAnswer {
    // Entries whose hash is not 32 bytes are dropped, and so are details with an
    // unspecified or unknown threat type or attribute; an entry left without details
    // is dropped too.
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
