/*
 * Keeps Web Risk's prefix lists current and hands them to workers as immutable snapshots, beside a
 * cache of hash answers. Update loads the stored lists once, calls Fetch for each list that is
 * due, and ends with Publish, which builds a new snapshot and swaps it in. Readers use Snapshot
 * and StateText, which take only the short m_csShared lock and so never wait for a download under
 * m_csUpdate. CachedThreats and CacheAnswer work apart from the lists, under a lock of their own.
 */
#include "check/web_risk_lists.h"

#include "check/lookup_request.h"
#include "codec/base64_coder.h"
#include "hashlist/list_store_file.h"
#include "hashlist/list_update.h"
#include "hashlist/update_schedule.h"

#include <algorithm>
#include <random>

namespace tarnwick {
namespace {

// Both the start of a message and the mark by which Publish recognises the reason that outranks
// the others.
constexpr std::string_view kNotUsable = "Web Risk lists not usable: ";

// Swaps the two Base64 characters that have a meaning in URLs: "a+/b" becomes "a-_b". Callers
// still percent-encode the result.
std::string UrlSafeBase64(std::string_view bytes) {
    CBase64Coder coder;
    std::string text = coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    return text;
}

std::string Grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::string AgeText(std::chrono::system_clock::duration age) {
    // Whole minutes, rounded down: 119 reads "119 min ago", 120 to 179 read "2 h ago". A negative
    // age, after the clock was set back, reads "just now".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(age).count();
    if (minutes < 1) {
        return "just now";
    }
    if (minutes < 120) {
        return std::to_string(minutes) + " min ago";
    }
    return std::to_string(minutes / 60) + " h ago";
}

// Leaves out the last entry of kWebRiskLists, so the extended coverage list must stay last in that
// table.
std::size_t WantedLists(bool extendedCoverage) {
    return extendedCoverage ? kWebRiskListCount : kWebRiskListCount - 1;
}

} // namespace

std::string ComputeDiffPath(std::string_view threatType, const std::string& versionToken,
                            const std::string& key) {
    std::string path = "/v1/threatLists:computeDiff?threatType=" + std::string(threatType);
    // Without a token the request names no version to build on, which is how Fetch asks for a
    // whole list.
    if (!versionToken.empty()) {
        path += "&versionToken=" + PercentEncode(UrlSafeBase64(versionToken));
    }
    return path +
           "&constraints.supportedCompressions=RAW&constraints.supportedCompressions=RICE&key=" +
           key;
}

std::string WebRiskHashSearchPath(std::uint32_t prefix, bool extendedCoverage,
                                  const std::string& key) {
    std::string path = "/v1/hashes:search?hashPrefix=" +
                       PercentEncode(UrlSafeBase64(hashlist::PrefixBytes(prefix)));
    // Asks for the same lists that Update keeps for this setting, so a local hit is confirmed
    // against the types that could have caused it.
    for (std::size_t i = 0; i < WantedLists(extendedCoverage); ++i) {
        path += "&threatTypes=" + std::string(hashlist::kWebRiskLists[i].threatType);
    }
    return path + "&key=" + key;
}

WebRiskLists::WebRiskLists(std::string cacheFolder, std::function<Clock::time_point()> clock)
    : m_cacheFolder(std::move(cacheFolder)), m_clock(std::move(clock)) {
    // Publishes an empty snapshot at once, so Snapshot never returns null; until the first Update
    // it reads "Web Risk lists not fetched". Stored lists are not read here.
    Publish({}, WantedLists(false));
}

std::string WebRiskLists::Fetch(std::size_t i, bool whole, const std::string& host,
                                const std::string& key, const CallSender& send) {
    ListState& list = m_lists[i];
    const std::string_view type = hashlist::kWebRiskLists[i].threatType;
    hashlist::ThreatListDiffParse parsed;
    const LookupCall call{
        "https://" + host +
            ComputeDiffPath(type, whole || !list.present ? std::string() : list.version, key),
        "GET", ""};
    // The parser's verdict is returned to the sender, and parsed outlives the call so that its
    // error can be reported below.
    const CallResult result = send(call, [&parsed](const std::string& body, const std::string&) {
        parsed = hashlist::ParseComputeDiffJson(body);
        return parsed.ok();
    });
    // The list itself is left as it was: a failed call does not discard prefixes that may still be
    // young enough to use.
    if (!result.answered) {
        return std::string(type) + ": " + (parsed.error.empty() ? result.failure : parsed.error);
    }
    static const hashlist::PrefixSet kEmpty;
    // A partial answer builds on the stored prefixes; a full one starts from the empty set and
    // replaces them.
    const bool onStored = parsed.diff.update.partial && list.present && !whole;
    if (parsed.diff.update.partial && !onStored) {
        // A diff for a list this client does not hold cannot be applied.
        list = ListState{};
        list.refused = "a diff came for a list not held";
        return std::string(type) + ": " + list.refused;
    }
    hashlist::UpdateResult updated =
        hashlist::ApplyUpdate(onStored ? *list.prefixes : kEmpty, parsed.diff.update);
    if (!updated.ok()) {
        const std::string why(hashlist::DescribeUpdateError(updated.error));
        // Dropping the whole state also drops the version, so the next request asks for the list
        // from scratch. Setting refused is what makes Update try again at once.
        list = ListState{};
        list.refused = why;
        return std::string(type) + ": " + why;
    }
    const auto now = m_clock();
    // A new set replaces the pointer and the old set is not changed, so snapshots still in use by
    // workers keep what they had.
    list.prefixes = std::make_shared<const hashlist::PrefixSet>(std::move(updated.list));
    list.version = parsed.diff.update.version;
    list.present = true;
    list.refused.clear();
    list.lastUpdate = now;
    list.failures = 0;
    // Without a recommended time the list is due again at the next Update.
    list.nextFetch = parsed.diff.recommendedNextDiff.value_or(now);
    if (!m_cacheFolder.empty()) {
        const std::string name(hashlist::kWebRiskLists[i].storeName);
        hashlist::SaveList(m_cacheFolder,
                           hashlist::StoredList{name, list.version, *list.prefixes, now});
    }
    return {};
}

void WebRiskLists::Update(const std::string& host, const std::string& key, bool extendedCoverage,
                          const CallSender& send) {
    std::lock_guard lock(m_csUpdate);
    if (!m_loaded && !m_cacheFolder.empty()) {
        // All lists are loaded, even one this run does not ask, because loading happens once and a
        // later run may turn extended coverage on. Only prefixes, version and age come back;
        // nextFetch stays at its zero value, so a stored list is due for a diff straight away.
        for (std::size_t i = 0; i < kWebRiskListCount; ++i) {
            if (auto stored =
                    hashlist::LoadList(m_cacheFolder, hashlist::kWebRiskLists[i].storeName)) {
                ListState& list = m_lists[i];
                list.prefixes =
                    std::make_shared<const hashlist::PrefixSet>(std::move(stored->prefixes));
                list.version = std::move(stored->version);
                list.present = true;
                list.lastUpdate = stored->lastUpdate;
            }
        }
    }
    m_loaded = true;
    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::size_t wanted = WantedLists(extendedCoverage);
    std::string failure;
    for (std::size_t i = 0; i < wanted; ++i) {
        ListState& list = m_lists[i];
        // A list past its usable age is asked again whatever its recommendedNextDiff said
        // (which may lie days ahead, or at the clock's end); only an error's back-off
        // holds it back.
        const auto now = m_clock();
        const bool tooOld =
            list.present && list.failures == 0 && !hashlist::IsListUsable(list.lastUpdate, now);
        if (now < list.nextFetch && !tooOld) {
            continue;
        }
        std::string why = Fetch(i, false, host, key, send);
        if (!why.empty() && !list.refused.empty()) {
            // The list did not verify: fetched whole at once.
            why = Fetch(i, true, host, key, send);
        }
        if (!why.empty()) {
            // A later list's failure overwrites an earlier one, so the published text names the
            // last. The clock is read again so that the wait runs from the failure, not from
            // before the call.
            failure = why;
            ++list.failures;
            list.nextFetch = m_clock() + std::chrono::duration_cast<Clock::duration>(
                                             hashlist::ErrorBackoff(list.failures, unit(random)));
        }
    }
    Publish(failure, wanted);
}

void WebRiskLists::Publish(const std::string& failure, std::size_t wanted) {
    const std::string cause = failure.empty() ? std::string() : ": " + failure;
    auto snapshot = std::make_shared<WebRiskSnapshot>();
    const auto now = m_clock();
    std::size_t prefixes = 0;
    std::size_t present = 0;
    Clock::time_point oldest = Clock::time_point::max();
    // One missing or outdated list makes the whole snapshot unusable. A refusal outranks "not
    // fetched", which outranks "out of date", whatever the list order: an outdated, an unfetched
    // and a refused list together report the refusal.
    for (std::size_t i = 0; i < wanted; ++i) {
        const ListState& list = m_lists[i];
        if (!list.present) {
            if (!list.refused.empty()) {
                if (!snapshot->unusable.starts_with(kNotUsable)) {
                    snapshot->unusable = std::string(kNotUsable) + list.refused;
                }
            } else if (!snapshot->unusable.starts_with(kNotUsable)) {
                snapshot->unusable = "Web Risk lists not fetched" + cause;
            }
            continue;
        }
        if (!hashlist::IsListUsable(list.lastUpdate, now) && snapshot->unusable.empty()) {
            snapshot->unusable = "Web Risk lists out of date" + cause;
        }
        // An outdated list is still included and counted, though unusable is set.
        snapshot->lists[i] = list.prefixes;
        prefixes += list.prefixes->size();
        ++present;
        oldest = std::min(oldest, list.lastUpdate);
    }
    // Lists not asked or not present stay null here, so each remaining list keeps its position and
    // thus its bit in the index.
    std::array<const hashlist::PrefixSet*, kWebRiskListCount> sets{};
    for (std::size_t i = 0; i < kWebRiskListCount; ++i) {
        sets[i] = snapshot->lists[i].get();
    }
    snapshot->index = hashlist::PrefixIndex(sets);
    // Taken only now, after the index is built, so readers wait just for the assignments.
    std::lock_guard shared(m_csShared);
    m_snapshot = std::move(snapshot);
    m_lastFailure = failure;
    m_prefixCount = prefixes;
    m_listsPresent = present;
    // The oldest list sets the age shown. With no list present the time is left at zero, and
    // StateText then omits it.
    m_updated = oldest == Clock::time_point::max() ? Clock::time_point{} : oldest;
}

std::shared_ptr<const WebRiskSnapshot> WebRiskLists::Snapshot() const {
    std::lock_guard shared(m_csShared);
    return m_snapshot;
}

std::string WebRiskLists::StateText(Clock::time_point now) const {
    std::lock_guard shared(m_csShared);
    std::string text = "lists: " + std::to_string(m_listsPresent) + " \u00b7 " +
                       Grouped(m_prefixCount) + " prefixes";
    if (m_listsPresent > 0) {
        text += " \u00b7 updated " + AgeText(now - m_updated);
    }
    if (!m_lastFailure.empty()) {
        text += " \u00b7 last update failed: " + m_lastFailure;
    }
    return text;
}

std::optional<std::vector<hashlist::WebRiskThreatHash>>
WebRiskLists::CachedThreats(std::uint32_t prefix, Clock::time_point now) const {
    std::lock_guard lock(m_csCache);
    const auto found = m_cache.find(prefix);
    // An answer is stale from the very moment it expires. An empty vector differs from nullopt: it
    // says the prefix is known to have no threats, so no call is needed.
    if (found == m_cache.end() || found->second.expires <= now) {
        return std::nullopt;
    }
    return found->second.threats;
}

void WebRiskLists::CacheAnswer(std::uint32_t prefix, const hashlist::WebRiskHashAnswer& answer,
                               Clock::time_point now) {
    // Both what is listed and what is not must still hold: the earliest expiry rules.
    // Kept only when every time is given (a plain time point: GCC's mingw build sees an
    // optional one here as perhaps unset).
    bool timed = answer.negativeExpireTime.has_value();
    Clock::time_point expires = timed ? *answer.negativeExpireTime : Clock::time_point{};
    std::vector<hashlist::WebRiskThreatHash> threats;
    for (const hashlist::WebRiskThreatHash& threat : answer.threats) {
        if (hashlist::PrefixFromBytes(threat.hash) != prefix) {
            continue; // a hash of another prefix says nothing about this one
        }
        if (!threat.expireTime) {
            timed = false;
            break;
        }
        // With a negative expiry of 12:30 and a threat expiring at 12:10, the entry lasts until
        // 12:10.
        expires = std::min(expires, *threat.expireTime);
        threats.push_back(threat);
    }
    std::lock_guard lock(m_csCache);
    if (!timed || expires <= now) {
        // An older entry goes too, since this newer answer has superseded it.
        m_cache.erase(prefix);
        return;
    }
    m_cache[prefix] = CachedPrefix{expires, std::move(threats)};
}

} // namespace tarnwick
