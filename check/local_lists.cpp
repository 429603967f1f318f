#include "check/local_lists.h"

#include "check/lookup_request.h"
#include "codec/base64_coder.h"
#include "hashlist/list_store_file.h"
#include "hashlist/list_update.h"
#include "hashlist/update_schedule.h"
#include "platform/cpu_count.h"

#include <algorithm>
#include <random>
#include <thread>

namespace tarnwick {
namespace {

// A list whose update says "more is waiting" is asked again at once, this many times
// in one update at most.
constexpr int kMaxUpdateRounds = 4;

// The start of a row's failure note when a list's update was refused; its reason follows.
constexpr std::string_view kNotUsable = "threat lists not usable: ";

// A list that an update left as it was is written to the cache folder again only when
// the update time its file holds is older than this: rewriting five lists of a million
// prefixes costs more than a local run's hashing of a hundred thousand URLs, and the
// only thing the rewrite keeps is that time. After a restart the list may therefore
// read as updated up to this much earlier than it was, so it turns stale at most this
// much sooner: never later, so no out-of-date list judges.
constexpr std::chrono::hours kResaveUnchangedAfter{1};

// Runs work(i) for each i in `which`, each on its own thread, and returns once all are
// done (the joins order their effects before the caller goes on).
template <typename Work>
void EachOnItsOwnThread(const std::vector<std::size_t>& which, const Work& work) {
    if (which.size() == 1) {
        work(which.front());
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(which.size());
    for (const std::size_t i : which) {
        threads.emplace_back([&work, i] { work(i); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// The longest an empty search answer may keep its prefixes cached.
constexpr std::chrono::hours kMaxEmptyAnswerCache{24};

std::string Base64(std::string_view bytes) {
    CBase64Coder coder;
    return coder.Encode(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

bool IsProtobuf(const std::string& contentType) {
    return contentType.find("x-protobuf") != std::string::npos ||
           contentType.find("application/protobuf") != std::string::npos;
}

std::string Grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::string AgeText(std::chrono::system_clock::duration age) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(age).count();
    if (minutes < 1) {
        return "just now";
    }
    if (minutes < 120) {
        return std::to_string(minutes) + " min ago";
    }
    return std::to_string(minutes / 60) + " h ago";
}

} // namespace

std::string BatchGetPath(const std::vector<std::pair<std::string, std::string>>& namesAndVersions,
                         const std::string& key) {
    std::string path = "/v5/hashLists:batchGet?";
    for (const auto& [name, version] : namesAndVersions) {
        path += "names=" + PercentEncode(name) + "&";
    }
    for (const auto& [name, version] : namesAndVersions) {
        if (!version.empty()) {
            path += "version=" + PercentEncode(Base64(version)) + "&";
        }
    }
    return path + "key=" + key + "&alt=json";
}

std::string HashSearchPath(const std::vector<std::uint32_t>& prefixes, const std::string& key) {
    std::string path = "/v5/hashes:search?";
    for (const std::uint32_t prefix : prefixes) {
        path += "hashPrefixes=" + PercentEncode(Base64(hashlist::PrefixBytes(prefix))) + "&";
    }
    return path + "key=" + key + "&alt=json";
}

hashlist::HashListsParse ReadHashListsAnswer(const std::string& body,
                                             const std::string& contentType) {
    return IsProtobuf(contentType) ? hashlist::ParseBatchGetProto(body)
                                   : hashlist::ParseBatchGetJson(body);
}

hashlist::SearchParse ReadSearchAnswer(const std::string& body, const std::string& contentType) {
    return IsProtobuf(contentType) ? hashlist::ParseSearchProto(body)
                                   : hashlist::ParseSearchJson(body);
}

LocalLists::LocalLists(std::string cacheFolder) : m_cacheFolder(std::move(cacheFolder)) {
    Publish({});
}

bool LocalLists::Fetch(const std::vector<std::size_t>& which, bool whole, const std::string& host,
                       const std::string& key, const CallSender& send, std::string& failure,
                       std::vector<std::size_t>& refetch, std::vector<std::size_t>& again) {
    std::vector<std::pair<std::string, std::string>> asked;
    for (const std::size_t i : which) {
        const ListState& list = m_lists[i];
        asked.emplace_back(std::string(hashlist::kThreatLists[i].name),
                           whole || !list.present ? std::string() : list.version);
    }
    hashlist::HashListsParse parsed;
    const LookupCall call{"https://" + host + BatchGetPath(asked, key), "GET", ""};
    const CallResult result =
        send(call, [&parsed](const std::string& body, const std::string& contentType) {
            parsed = ReadHashListsAnswer(body, contentType);
            return parsed.ok();
        });
    if (!result.answered) {
        // The reader's own words say more than "not a valid lookup answer".
        failure = parsed.error.empty() ? result.failure : parsed.error;
        return false;
    }
    const auto now = Clock::now();
    std::vector<bool> answered(kListCount, false);
    std::vector<std::size_t> toSave;
    for (hashlist::HashListAnswer& answer : parsed.lists) {
        const auto* entry = hashlist::FindThreatList(answer.name);
        const std::size_t i = static_cast<std::size_t>(entry - hashlist::kThreatLists.data());
        if (std::find(which.begin(), which.end(), i) == which.end() || answered[i]) {
            continue; // a list not asked for judges nothing
        }
        answered[i] = true;
        ListState& list = m_lists[i];
        static const hashlist::PrefixSet kEmpty;
        const bool kept = list.present && !whole && hashlist::ChangesNothing(answer.update);
        const hashlist::PrefixSet& stored = list.present && !whole ? *list.prefixes : kEmpty;
        // An update that changes nothing keeps the very list (and the index over it);
        // any other builds the new list.
        hashlist::UpdateResult updated;
        updated.error =
            kept ? hashlist::VerifyUnchanged(stored, answer.update) : hashlist::UpdateError::None;
        if (!kept && updated.ok()) {
            updated = hashlist::ApplyUpdate(stored, answer.update);
        }
        if (!updated.ok()) {
            // The stored list and its version can no longer be trusted: fetch it whole.
            const std::string why(hashlist::DescribeUpdateError(updated.error));
            failure = answer.name + ": " + why;
            list = ListState{};
            list.refused = why;
            refetch.push_back(i);
            continue;
        }
        const bool sameFile = kept && list.version == answer.update.version &&
                              list.savedUpdate <= now &&
                              now - list.savedUpdate < kResaveUnchangedAfter;
        if (!kept) {
            list.prefixes = std::make_shared<const hashlist::PrefixSet>(std::move(updated.list));
        }
        list.version = answer.update.version;
        list.present = true;
        list.refused.clear();
        list.lastUpdate = now;
        list.failures = 0;
        if (answer.update.hasMinimumWait && answer.update.minimumWait.count() > 0) {
            list.nextFetch = now + answer.update.minimumWait;
        } else {
            list.nextFetch = now;
            again.push_back(i);
        }
        if (!m_cacheFolder.empty() && !sameFile) {
            toSave.push_back(i);
        }
    }
    // Each list's file is written and flushed on its own thread: the flushes wait for
    // the disk, not for each other.
    EachOnItsOwnThread(toSave, [this, now](std::size_t i) {
        ListState& list = m_lists[i];
        if (hashlist::SaveList(m_cacheFolder,
                               hashlist::StoredList{std::string(hashlist::kThreatLists[i].name),
                                                    list.version, *list.prefixes, now})) {
            list.savedUpdate = now;
        }
    });
    for (const std::size_t i : which) {
        if (!answered[i]) {
            failure = std::string(hashlist::kThreatLists[i].name) + " missing from the answer";
            refetch.push_back(i);
        }
    }
    return true;
}

void LocalLists::Update(const std::string& host, const std::string& key, const CallSender& send) {
    std::lock_guard lock(m_csUpdate);
    if (!m_loaded && !m_cacheFolder.empty()) {
        // Each list read, verified and indexed on its own thread; each thread writes
        // only its own list's state.
        std::vector<std::size_t> all(kListCount);
        for (std::size_t i = 0; i < kListCount; ++i) {
            all[i] = i;
        }
        EachOnItsOwnThread(all, [this](std::size_t i) {
            if (auto stored = hashlist::LoadList(m_cacheFolder, hashlist::kThreatLists[i].name)) {
                ListState& list = m_lists[i];
                list.prefixes =
                    std::make_shared<const hashlist::PrefixSet>(std::move(stored->prefixes));
                list.version = std::move(stored->version);
                list.present = true;
                list.lastUpdate = stored->lastUpdate;
                list.savedUpdate = stored->lastUpdate;
            }
        });
    }
    m_loaded = true;

    std::mt19937 random{std::random_device{}()};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto backOff = [this, &random, &unit](std::size_t i) {
        ListState& list = m_lists[i];
        ++list.failures;
        list.nextFetch = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            hashlist::ErrorBackoff(list.failures, unit(random)));
    };
    std::vector<std::size_t> due;
    const auto now = Clock::now();
    for (std::size_t i = 0; i < kListCount; ++i) {
        if (now >= m_lists[i].nextFetch) {
            due.push_back(i);
        }
    }
    std::string failure;
    for (int round = 0; !due.empty() && round < kMaxUpdateRounds; ++round) {
        std::vector<std::size_t> refetch;
        std::vector<std::size_t> again;
        if (!Fetch(due, false, host, key, send, failure, refetch, again)) {
            std::for_each(due.begin(), due.end(), backOff);
            break;
        }
        if (!refetch.empty()) {
            // A list that did not verify is fetched whole at once; failing again, it waits.
            std::vector<std::size_t> stillBad;
            if (!Fetch(refetch, true, host, key, send, failure, stillBad, again)) {
                stillBad = refetch;
            }
            std::for_each(stillBad.begin(), stillBad.end(), backOff);
        }
        due = std::move(again);
    }
    {
        std::lock_guard shared(m_csShared);
        m_lastFailure = failure;
    }
    Publish(failure);
}

void LocalLists::Publish(const std::string& failure) {
    const std::string cause = failure.empty() ? std::string() : ": " + failure;
    auto snapshot = std::make_shared<ListSnapshot>();
    const auto now = Clock::now();
    std::size_t prefixes = 0;
    Clock::time_point oldest = Clock::time_point::max();
    for (std::size_t i = 0; i < kListCount; ++i) {
        const ListState& list = m_lists[i];
        if (!list.present) {
            // A list refused for what its answer held says so before one merely absent.
            if (!list.refused.empty()) {
                if (!snapshot->unusable.starts_with(kNotUsable)) {
                    snapshot->unusable = std::string(kNotUsable) + list.refused;
                }
            } else if (!snapshot->unusable.starts_with(kNotUsable)) {
                snapshot->unusable = "threat lists not fetched" + cause;
            }
            continue;
        }
        if (!hashlist::IsListUsable(list.lastUpdate, now) && snapshot->unusable.empty()) {
            snapshot->unusable = "threat lists out of date" + cause;
        }
        snapshot->lists[i] = list.prefixes;
        prefixes += list.prefixes->size();
        oldest = std::min(oldest, list.lastUpdate);
    }
    std::array<const hashlist::PrefixSet*, kListCount> sets{};
    for (std::size_t i = 0; i < kListCount; ++i) {
        sets[i] = snapshot->lists[i].get();
    }
    snapshot->index = hashlist::PrefixIndex(sets, platform::UsableCpuCount());
    std::lock_guard shared(m_csShared);
    m_snapshot = std::move(snapshot);
    m_prefixCount = prefixes;
    m_updated = oldest == Clock::time_point::max() ? Clock::time_point{} : oldest;
}

std::shared_ptr<const ListSnapshot> LocalLists::Snapshot() const {
    std::lock_guard shared(m_csShared);
    return m_snapshot;
}

std::string LocalLists::StateText(Clock::time_point now) const {
    std::lock_guard shared(m_csShared);
    std::size_t present = 0;
    for (const auto& list : m_snapshot->lists) {
        present += list ? 1 : 0;
    }
    std::string text =
        "lists: " + std::to_string(present) + " \u00b7 " + Grouped(m_prefixCount) + " prefixes";
    if (present > 0) {
        text += " \u00b7 updated " + AgeText(now - m_updated);
    }
    if (!m_lastFailure.empty()) {
        text += " \u00b7 last update failed: " + m_lastFailure;
    }
    return text;
}

std::optional<std::vector<hashlist::FullHashEntry>>
LocalLists::CachedHashes(std::uint32_t prefix, Clock::time_point now) const {
    std::lock_guard lock(m_csCache);
    const auto found = m_cache.find(prefix);
    if (found == m_cache.end() || found->second.expires <= now) {
        return std::nullopt;
    }
    return found->second.hashes;
}

void LocalLists::CacheAnswer(const std::vector<std::uint32_t>& asked,
                             const hashlist::SearchAnswer& answer, Clock::time_point now) {
    auto duration = std::chrono::duration_cast<Clock::duration>(answer.cacheDuration);
    if (answer.fullHashes.empty()) {
        duration = std::min<Clock::duration>(duration, kMaxEmptyAnswerCache);
    }
    std::lock_guard lock(m_csCache);
    for (const std::uint32_t prefix : asked) {
        CachedPrefix& cached = m_cache[prefix];
        cached.expires = now + duration;
        cached.hashes.clear();
        for (const hashlist::FullHashEntry& entry : answer.fullHashes) {
            if (hashlist::PrefixFromBytes(entry.fullHash) == prefix) {
                cached.hashes.push_back(entry);
            }
        }
    }
}

} // namespace tarnwick
