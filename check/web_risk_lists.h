// The webrisk-local mode's lists on the user's machine: Web Risk's MALWARE,
// SOCIAL_ENGINEERING and UNWANTED_SOFTWARE lists of 4-byte prefixes (and
// SOCIAL_ENGINEERING_EXTENDED_COVERAGE when it is turned on), kept up to date with one
// threatLists:computeDiff call a list and stored in the cache folder between runs, and
// the cache of hashes:search answers. One object for the program's life, kept in the
// state's lookup resources and shared by every run's workers.
#pragma once

#include "check/lookup_mode.h"
#include "core/app_state.h"
#include "hashlist/prefix_index.h"
#include "hashlist/prefix_set.h"
#include "hashlist/threat_lists.h"
#include "hashlist/web_risk_answer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

inline constexpr std::size_t kWebRiskListCount = hashlist::kWebRiskLists.size();

// The lists as one run sees them: immutable, shared by its workers.
struct WebRiskSnapshot {
    std::array<std::shared_ptr<const hashlist::PrefixSet>, kWebRiskListCount> lists;
    // Every prefix of the lists the run asks, with a bit per list (kWebRiskLists order).
    hashlist::PrefixIndex index;
    // Why the lists cannot judge ("" when they can).
    std::string unusable;
    unsigned ListsHolding(std::uint32_t prefix) const { return index.ListsHolding(prefix); }
};

class WebRiskLists final : public LookupResources {
public:
    using Clock = std::chrono::system_clock;

    // Lists stored in `cacheFolder` ("" keeps nothing on disk), their ages and waits
    // measured by `clock` (the system clock unless a test gives its own).
    explicit WebRiskLists(std::string cacheFolder,
                          std::function<Clock::time_point()> clock = Clock::now);

    // Brings the lists a run asks (the first three, or all four with `extendedCoverage`) up
    // to date when their recommended wait has passed or they are too old to use, loading
    // the stored ones first, once.
    // A diff that does not verify drops the list, which is fetched whole at once; failing
    // again, it waits with the error back-off. Called by a run's first worker.
    void Update(const std::string& host, const std::string& key, bool extendedCoverage,
                const CallSender& send);

    std::shared_ptr<const WebRiskSnapshot> Snapshot() const;

    // "lists: 3 · 1,234 prefixes · updated 2 min ago", and why the last update failed.
    std::string StateText(Clock::time_point now) const;

    // The cached threats of a prefix while its answer is fresh at `now`; nullopt when the
    // prefix is not cached or no longer fresh.
    std::optional<std::vector<hashlist::WebRiskThreatHash>>
    CachedThreats(std::uint32_t prefix, Clock::time_point now) const;
    // Caches one prefix's answer until the earliest of its negativeExpireTime and its
    // threats' expireTime (nothing is cached when one of them is missing or past).
    void CacheAnswer(std::uint32_t prefix, const hashlist::WebRiskHashAnswer& answer,
                     Clock::time_point now);

private:
    struct ListState {
        std::shared_ptr<const hashlist::PrefixSet> prefixes;
        std::string version;
        bool present = false;
        Clock::time_point lastUpdate{};
        Clock::time_point nextFetch{};
        int failures = 0;
        std::string refused; // why its last diff was refused
    };
    // One computeDiff for list `i` (without its version when `whole`); "" on success,
    // else why it failed. Under m_csUpdate.
    std::string Fetch(std::size_t i, bool whole, const std::string& host, const std::string& key,
                      const CallSender& send);
    void Publish(const std::string& failure, std::size_t wanted);

    const std::string m_cacheFolder;
    const std::function<Clock::time_point()> m_clock;
    std::mutex m_csUpdate;                            // one update at a time
    bool m_loaded = false;                            // guarded by m_csUpdate
    std::array<ListState, kWebRiskListCount> m_lists; // guarded by m_csUpdate

    mutable std::mutex m_csShared; // guards the four below; never held across I/O
    std::shared_ptr<const WebRiskSnapshot> m_snapshot;
    std::string m_lastFailure;
    std::size_t m_prefixCount = 0;
    std::size_t m_listsPresent = 0;
    Clock::time_point m_updated{};

    struct CachedPrefix {
        Clock::time_point expires;
        std::vector<hashlist::WebRiskThreatHash> threats;
    };
    mutable std::mutex m_csCache;
    std::map<std::uint32_t, CachedPrefix> m_cache; // guarded by m_csCache
};

// "/v1/threatLists:computeDiff?threatType=T[&versionToken=V]&constraints.supported
// Compressions=RAW&constraints.supportedCompressions=RICE&key=K", the token as URL-safe
// Base64, percent-encoded.
std::string ComputeDiffPath(std::string_view threatType, const std::string& versionToken,
                            const std::string& key);
// "/v1/hashes:search?hashPrefix=P&threatTypes=..&key=K": the 4 bytes as URL-safe Base64,
// each list the run asks as a threat type.
std::string WebRiskHashSearchPath(std::uint32_t prefix, bool extendedCoverage,
                                  const std::string& key);

} // namespace tarnwick
