// Reading the two answers of Web Risk's local mode, in the JSON the REST API serves:
// threatLists:computeDiff (one list's DIFF or RESET, additions raw or Rice coded in
// v4's little-endian order, removals raw or Rice coded, the new version token, the
// checksum of the list after the diff and the time of the next diff) and hashes:search
// (the full hashes of one prefix with their threat types and expiry, and how long the
// prefix's other hashes are known not to be listed). Strict: a member the reader does not
// know, a repeated one, a wrong type, bad Base64, bad Rice data or a prefix size other
// than 4 refuses the whole answer with a reason, since what it would have said cannot be
// known. Pure functions, safe on any thread.
#pragma once

#include "hashlist/list_update.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::hashlist {

struct ThreatListDiff {
    // partial for DIFF, full for RESET; version is the new version token's bytes; the
    // additions merged from every raw and Rice set, ascending; the checksum absent when
    // the answer carried none.
    HashListUpdate update;
    // When to ask for the next diff; absent: whenever the client likes.
    std::optional<std::chrono::system_clock::time_point> recommendedNextDiff;
};

struct ThreatListDiffParse {
    ThreatListDiff diff;
    std::string error; // "" when the answer was read
    bool ok() const { return error.empty(); }
};

ThreatListDiffParse ParseComputeDiffJson(std::string_view body);

struct WebRiskThreatHash {
    std::string hash; // 32 bytes
    // The threat types as named; "" for one the reader cannot name (unspecified, or a
    // number it does not know). Empty when the answer listed none.
    std::vector<std::string> threatTypes;
    // Until when the match may be kept; absent: not at all.
    std::optional<std::chrono::system_clock::time_point> expireTime;
};

struct WebRiskHashAnswer {
    std::vector<WebRiskThreatHash> threats;
    // Until when hashes of the prefix not among `threats` are known not to be listed;
    // absent: not at all.
    std::optional<std::chrono::system_clock::time_point> negativeExpireTime;
};

struct WebRiskHashParse {
    WebRiskHashAnswer answer;
    std::string error; // "" when the answer was read
    bool ok() const { return error.empty(); }
};

WebRiskHashParse ParseWebRiskHashesJson(std::string_view body);

// An RFC 3339 time in UTC as protobuf JSON writes it ("2026-01-02T03:04:05Z", with up to
// nine fraction digits before the Z); nullopt for anything else.
std::optional<std::chrono::system_clock::time_point> ParseJsonTimestamp(std::string_view text);

} // namespace tarnwick::hashlist
