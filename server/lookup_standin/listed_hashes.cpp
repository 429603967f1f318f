/*
 * Turns the threat list into the sorted tables that local-list answers are read from. Each entry
 * is reduced to its expression and hashed, and the hash feeds two tables: its first four bytes go
 * into the prefix arrays, the whole hash into the listings. Both are sorted at the end of the
 * build, and WithPrefix depends on that order because it searches the listings by bisection.
 */
#include "server/lookup_standin/listed_hashes.h"

#include "hashlist/prefix_set.h"
#include "hashlist/sha256.h"
#include "urlexpr/canonical_url.h"

#include <algorithm>

namespace tarnwick {

std::optional<std::string> ListedExpression(std::string_view entry) {
    std::optional<CanonicalUrl> url = CanonicalizeUrl(entry);
    if (!url) {
        return std::nullopt;
    }
    return url->Expression();
}

std::span<const FullHashListing> ListedHashes::WithPrefix(std::uint32_t prefix) const {
    // The key has four bytes and the stored hashes 32, and a string sorts before a longer one that
    // begins with it. So lower_bound stops at the first hash starting with these bytes, and the
    // loop below takes the rest of the run; with no match both ends are equal and the span is
    // empty.
    const std::string low = hashlist::PrefixBytes(prefix);
    const auto first = std::lower_bound(fullHashes.begin(), fullHashes.end(), low,
                                        [](const FullHashListing& listing, const std::string& key) {
                                            return listing.fullHash < key;
                                        });
    auto last = first;
    while (last != fullHashes.end() && last->fullHash.compare(0, 4, low) == 0) {
        ++last;
    }
    return {first, last};
}

ListedHashes BuildListedHashes(const std::vector<Threat>& threats) {
    ListedHashes listed;
    for (const Threat& threat : threats) {
        const std::optional<std::string> expression = ListedExpression(threat.url);
        if (!expression) {
            ++listed.unreadable;
            continue;
        }
        hashlist::Sha256 digest;
        digest.Update(*expression);
        FullHashListing listing{digest.Finish(), {{threat.type, threat.canary}}};
        const std::uint32_t prefix = hashlist::PrefixFromBytes(listing.fullHash);
        for (std::size_t i = 0; i < hashlist::kThreatLists.size(); ++i) {
            if (hashlist::kThreatLists[i].threatType == threat.type) {
                listed.prefixes[i].push_back(prefix);
            }
        }
        listed.fullHashes.push_back(std::move(listing));
    }
    // Two expressions can share a prefix and one expression can be listed twice, so repeats are
    // dropped; unique removes only neighbours and needs the sort first.
    for (std::vector<std::uint32_t>& list : listed.prefixes) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }

    // One listing per hash: a stable sort keeps each hash's types in the order first listed.
    std::stable_sort(
        listed.fullHashes.begin(), listed.fullHashes.end(),
        [](const FullHashListing& a, const FullHashListing& b) { return a.fullHash < b.fullHash; });
    std::vector<FullHashListing> merged;
    for (FullHashListing& listing : listed.fullHashes) {
        if (merged.empty() || merged.back().fullHash != listing.fullHash) {
            merged.push_back(std::move(listing));
            continue;
        }
        const FullHashType& added = listing.details.front();
        std::vector<FullHashType>& details = merged.back().details;
        const auto same = std::find_if(details.begin(), details.end(), [&](const FullHashType& d) {
            return d.threatType == added.threatType;
        });
        if (same == details.end()) {
            details.push_back(added);
        } else {
            // One plain listing clears the flag for good: canary, plain, canary gives true, false,
            // false.
            same->canary = same->canary && added.canary;
        }
    }
    listed.fullHashes = std::move(merged);
    return listed;
}

} // namespace tarnwick
