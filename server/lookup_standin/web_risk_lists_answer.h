// The stand-in's answers to Web Risk's local-list methods: GET /v1/threatLists:computeDiff
// (one list's DIFF or RESET, additions Rice coded in v4's little-endian order when the
// client supports RICE, raw otherwise) and GET /v1/hashes:search (the full hashes of one
// prefix). Pure work over bytes, no I/O, safe on any thread.
#pragma once

#include "server/lookup_standin/list_versions.h"
#include "server/lookup_standin/listed_hashes.h"
#include "server/lookup_standin/lookup_answer.h"

#include <chrono>
#include <string_view>

namespace tarnwick {

// The Web Risk lists' prefixes: slot i holds hashlist::kWebRiskLists[i]'s, the last slot
// is unused. Versions of them are kept in a ListVersions of their own.
ListPrefixes WebRiskPrefixes(const ListedHashes& hashes);

// One list, from the raw query: "threatType" (one of kWebRiskLists), "versionToken"
// (URL-safe or standard Base64, optional), "constraints.supportedCompressions"
// (repeatable: RAW, RICE), "constraints.maxDiffEntries" and
// "constraints.maxDatabaseEntries" (read, not enforced), "key". A token of a remembered
// version gets a DIFF to the current list, any other a RESET; both carry the current
// list's checksum and a recommendedNextDiff `wait` after `nowSeconds`.
LookupAnswer AnswerComputeDiff(std::string_view rawQuery, std::string_view acceptedKey,
                               const ListVersions& versions, std::chrono::seconds wait,
                               long long nowSeconds);

// "hashPrefix" (4 to 32 bytes, URL-safe or standard Base64), "threatTypes" (repeatable,
// one or more of kWebRiskLists) and "key": {"threats":[{"threatTypes":[...],"hash":..,
// "expireTime":..}],"negativeExpireTime":..} with every listed full hash that starts with
// the prefix and is listed under a type asked, expiring 300 s after `nowSeconds`.
LookupAnswer AnswerWebRiskHashesSearch(std::string_view rawQuery, std::string_view acceptedKey,
                                       const ListedHashes& hashes, long long nowSeconds);

} // namespace tarnwick
