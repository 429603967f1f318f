// The local mode's hash lists on the user's machine: the five 4-byte prefix lists, kept
// up to date with hashLists:batchGet and stored in the cache folder between runs, and
// the cache of hashes:search answers. One object for the program's life, kept in the
// state's lookup resources and shared by every run's workers.
#pragma once

#include "check/lookup_mode.h"
#include "core/app_state.h"
#include "hashlist/hash_list_answer.h"
#include "hashlist/prefix_index.h"
#include "hashlist/prefix_set.h"
#include "hashlist/threat_lists.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr std::size_t kListCount = hashlist::kThreatLists.size();

// The lists as one run sees them: immutable, shared by its workers.
struct ListSnapshot {
    // Shared with the lists' owner, so a snapshot costs no copy of the prefixes.
    std::array<std::shared_ptr<const hashlist::PrefixSet>, kListCount> lists;
    // Every prefix of `lists` with the lists holding it, built when they are set: the
    // one structure a lookup searches.
    hashlist::PrefixIndex index;
    // Why the lists cannot judge ("" when they can): a list whose update was refused, a
    // list missing, or one out of date.
    std::string unusable;
    // A bit per list (in kThreatLists order) for each list holding the prefix.
    unsigned ListsHolding(std::uint32_t prefix) const { return index.ListsHolding(prefix); }
};

class LocalLists final : public LookupResources {
public:
    using Clock = std::chrono::system_clock;

    // Lists stored in `cacheFolder` ("" keeps nothing on disk).
    explicit LocalLists(std::string cacheFolder);

    // Brings the lists up to date when their wait has passed (loading the stored ones
    // first, once), asking the lookup service at `host` with `key` through `send`.
    // Called by a run's first worker; the others wait for it.
    void Update(const std::string& host, const std::string& key, const CallSender& send);

    std::shared_ptr<const ListSnapshot> Snapshot() const;

    // "lists: 5 · 1,234,567 prefixes · updated 12 min ago", and why the last update
    // failed, if it did.
    std::string StateText(Clock::time_point now) const;

    // The cached full hashes of a prefix still fresh at `now`; nullopt when the prefix
    // is not cached (or no longer fresh).
    std::optional<std::vector<hashlist::FullHashEntry>> CachedHashes(std::uint32_t prefix,
                                                                     Clock::time_point now) const;
    // Caches an answer: every prefix asked, found or not, until now + the answer's
    // cache duration (an empty answer at most 24 h).
    void CacheAnswer(const std::vector<std::uint32_t>& asked, const hashlist::SearchAnswer& answer,
                     Clock::time_point now);

private:
    struct ListState {
        std::shared_ptr<const hashlist::PrefixSet> prefixes;
        std::string version;
        bool present = false;            // a list was fetched or loaded
        Clock::time_point lastUpdate{};  // of the last successful update
        Clock::time_point savedUpdate{}; // the last update its file in the cache folder holds
        Clock::time_point nextFetch{};   // not asked again before this
        int failures = 0;                // failed updates in a row
        std::string refused;             // why its last update was refused ("no checksum")
    };
    // One batchGet for the named lists (with their versions unless `whole`); false with
    // `failure` when no usable answer came. Under m_csUpdate.
    bool Fetch(const std::vector<std::size_t>& which, bool whole, const std::string& host,
               const std::string& key, const CallSender& send, std::string& failure,
               std::vector<std::size_t>& refetch, std::vector<std::size_t>& again);
    // Under m_csUpdate; `failure` is why the last update failed ("" when it did not),
    // the cause that a list's absence or age is reported with.
    void Publish(const std::string& failure);

    const std::string m_cacheFolder;
    std::mutex m_csUpdate;                     // one update at a time; held across the fetch
    bool m_loaded = false;                     // guarded by m_csUpdate
    std::array<ListState, kListCount> m_lists; // guarded by m_csUpdate

    mutable std::mutex m_csShared; // guards the two below; never held across I/O
    std::shared_ptr<const ListSnapshot> m_snapshot;
    std::string m_lastFailure;
    std::size_t m_prefixCount = 0;
    Clock::time_point m_updated{};

    struct CachedPrefix {
        Clock::time_point expires;
        std::vector<hashlist::FullHashEntry> hashes;
    };
    mutable std::mutex m_csCache;
    std::map<std::uint32_t, CachedPrefix> m_cache; // guarded by m_csCache
};

// "/v5/hashLists:batchGet?names=..&version=..&key=K&alt=json": every version as
// percent-encoded standard Base64.
std::string BatchGetPath(const std::vector<std::pair<std::string, std::string>>& namesAndVersions,
                         const std::string& key);
// "/v5/hashes:search?hashPrefixes=..&key=K&alt=json".
std::string HashSearchPath(const std::vector<std::uint32_t>& prefixes, const std::string& key);

// Reads a batchGet or hashes:search answer by its Content-Type: protobuf when the
// service says so, JSON otherwise.
hashlist::HashListsParse ReadHashListsAnswer(const std::string& body,
                                             const std::string& contentType);
hashlist::SearchParse ReadSearchAnswer(const std::string& body, const std::string& contentType);

} // namespace tarnwick
