// The stand-in's answers to the v5 local-list requests: GET /v5/hashList/{name},
// GET /v5/hashLists:batchGet and GET /v5/hashes:search, in JSON (alt=json, the default) or
// protobuf (alt=proto). Pure work over bytes, no I/O, safe on any thread.
#pragma once

#include "server/lookup_standin/list_versions.h"
#include "server/lookup_standin/listed_hashes.h"
#include "server/lookup_standin/lookup_answer.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick {

// The most "hashPrefixes" one hashes:search request may carry, as with the real service.
constexpr size_t kMaxHashPrefixes = 1000;

// What one consistent state of the threat list serves.
struct LocalLists {
    const ListedHashes& hashes;
    const ListVersions& versions;
    std::chrono::seconds minimumWait; // sent with every list
};

// One list, from the raw query (without '?'): "key", optionally "version" (standard
// Base64, at most once) and "alt". A client without a version, or with one that is not a
// remembered version of this list, gets the whole list; with the current version, a
// partial update that changes nothing; with an older remembered one, the removals and
// additions that lead from it to the current list. Every answer carries the checksum of
// the current list. 400 for an unknown list name, and as AnswerUrlsSearch for the rest.
LookupAnswer AnswerHashList(std::string_view name, std::string_view rawQuery,
                            std::string_view acceptedKey, const LocalLists& lists);

// Several lists: "names" (repeatable, each list once) and "version" (repeatable, at most
// one a list, in any order: a version belongs to the named list that remembers it, and
// one that no named list remembers is disregarded). {"hashLists":[...]} in the order of
// the names. 400 for no names, an unknown or repeated name, more versions than names, a
// version that is not Base64 or two versions of one list.
LookupAnswer AnswerBatchGet(std::string_view rawQuery, std::string_view acceptedKey,
                            const LocalLists& lists);

// The full hashes listed under the asked prefixes: "hashPrefixes" (1 to kMaxHashPrefixes,
// each the standard Base64 of exactly 4 bytes). {"fullHashes":[...],"cacheDuration":"300s"},
// without "fullHashes" when nothing is listed; each hash carries every type it is listed
// under, canaries with the CANARY attribute. 400 for a bad or missing prefix or too many.
LookupAnswer AnswerHashesSearch(std::string_view rawQuery, std::string_view acceptedKey,
                                const ListedHashes& hashes);

} // namespace tarnwick
