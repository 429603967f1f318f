// The stand-in's threat list as the local mode sees it: each entry's full expression and
// its SHA-256, the 4-byte prefixes of each of the five hash lists, and the full hashes the
// full-hash search reports. Pure work over bytes; safe on any thread.
#pragma once

#include "hashlist/threat_lists.h"
#include "server/lookup_standin/threat_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// The full expression (host + path [+ "?" + query], no scheme) of a listed entry, which
// may be a whole URL or already an expression such as "evil.example/"; an entry without a
// scheme is read as http. nullopt when the entry cannot be read as a URL.
std::optional<std::string> ListedExpression(std::string_view entry);

struct FullHashType {
    std::string threatType; // a v5 threat type, e.g. "MALWARE"
    bool canary = false;    // true only when every listing under this type is a canary
};

struct FullHashListing {
    std::string fullHash;              // SHA-256 of the expression, 32 bytes
    std::vector<FullHashType> details; // one per threat type, in the order first listed
};

// One prefix array per entry of hashlist::kThreatLists, in the table's order.
using ListPrefixes = std::array<std::vector<std::uint32_t>, hashlist::kThreatLists.size()>;

struct ListedHashes {
    ListPrefixes prefixes;                   // each strictly ascending
    std::vector<FullHashListing> fullHashes; // ascending by fullHash, each hash once
    std::size_t unreadable = 0;              // entries left out: not a URL

    // The listings whose first four bytes are `prefix`.
    std::span<const FullHashListing> WithPrefix(std::uint32_t prefix) const;
};

// Hashes every entry's full expression and files its prefix under each list that stands
// for the entry's threat type (UNWANTED_SOFTWARE goes to both uws-4b and uwsa-4b).
ListedHashes BuildListedHashes(const std::vector<Threat>& threats);

} // namespace tarnwick
