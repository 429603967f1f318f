// The v5 local mode: every row is canonicalised, its expressions hashed with SHA-256
// and their 4-byte prefixes looked up in the hash lists on this machine. A row without
// a hit is good at once; the prefixes of rows with hits are pooled over the whole run
// and confirmed with hashes:search, at most kMaxSearchPrefixes a call: each full call's
// worth as soon as it is pooled, the rest at the run's end. No
// URL leaves the machine: only the 4-byte prefixes of hits do.
#include "check/local_hits.h"
#include "check/local_lists.h"
#include "check/lookup_mode.h"
#include "core/app_state.h"
#include "hashlist/list_store_file.h"
#include "platform/cpu_count.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tarnwick {
namespace {

constexpr std::size_t kMaxSearchPrefixes = 1000;

using local_hits::AddOnce;
using local_hits::Hit;
using local_hits::RowJudgement;
using local_hits::SameHash;

RowJudgement
Judge(const std::vector<Hit>& hits,
      const std::function<const std::vector<hashlist::FullHashEntry>*(std::uint32_t)>& hashesOf) {
    std::vector<std::string> types;
    std::vector<std::string> canaries;
    for (const Hit& hit : hits) {
        const std::vector<hashlist::FullHashEntry>* entries = hashesOf(hit.prefix);
        if (entries == nullptr) {
            continue;
        }
        for (const hashlist::FullHashEntry& entry : *entries) {
            if (!SameHash(hit.fullHash, entry.fullHash)) {
                continue;
            }
            // The hash matched: whatever its details say, the row is not good. Details
            // the program cannot read in full (or none at all) name an unknown threat.
            if (entry.details.empty()) {
                AddOnce(types, kVerdictUnknownThreat);
            }
            for (const hashlist::FullHashDetail& detail : entry.details) {
                if (detail.CanaryOnly()) {
                    // A canary entry is there to test clients, not to act on.
                    AddOnce(canaries, detail.threatType);
                } else {
                    AddOnce(types, detail.Understood() ? detail.threatType
                                                       : std::string(kVerdictUnknownThreat));
                }
            }
        }
    }
    RowJudgement judgement;
    if (types.empty()) {
        judgement.status = kVerdictGood;
        judgement.files = {kVerdictGood};
    } else {
        for (const std::string& type : types) {
            judgement.status += (judgement.status.empty() ? "" : ", ") + type;
        }
        judgement.files = types;
    }
    if (!canaries.empty()) {
        std::string names;
        for (const std::string& type : canaries) {
            names += (names.empty() ? "" : ", ") + type;
        }
        judgement.note = "matched a canary entry (" + names + "), which is not for enforcement";
    }
    return judgement;
}

class LocalListMode final : public local_hits::LocalHashingMode {
public:
    LocalListMode(AppState& state, std::shared_ptr<LocalLists> lists, std::string host,
                  std::string key)
        : m_state(state), m_lists(std::move(lists)), m_host(std::move(host)),
          m_key(std::move(key)) {}

    BatchOutcome LookUp(const RowStore::Batch& batch, const CallSender& send) override {
        const std::shared_ptr<const ListSnapshot> lists = Prepare(send);
        BatchOutcome outcome;
        if (!lists->unusable.empty()) {
            outcome.failure = lists->unusable;
            return outcome;
        }
        const auto now = LocalLists::Clock::now();
        std::vector<local_hits::HeldRow> deferred;
        BatchVerdicts verdicts = local_hits::JudgeBatch<std::vector<hashlist::FullHashEntry>>(
            batch, *lists,
            [this, now](std::uint32_t prefix) { return m_lists->CachedHashes(prefix, now); }, Judge,
            deferred);
        if (!deferred.empty()) {
            std::vector<std::uint32_t> asked;
            {
                std::lock_guard lock(m_csDeferred);
                m_held.generation = batch.generation;
                for (local_hits::HeldRow& row : deferred) {
                    for (const Hit& hit : row.hits) {
                        if (m_asked.count(hit.prefix) == 0) {
                            m_pending.insert(hit.prefix);
                        }
                    }
                    m_held.rows.push_back(std::move(row));
                }
                // A full search's worth of prefixes goes out now, from this worker, while
                // the others go on hashing: the run's end then waits for one search at
                // most, not for all of them in a row. The count of searches stays the
                // same, since only full ones go out before the end.
                if (m_pending.size() >= kMaxSearchPrefixes) {
                    const auto end = std::next(m_pending.begin(), kMaxSearchPrefixes);
                    asked.assign(m_pending.begin(), end);
                    m_pending.erase(m_pending.begin(), end);
                    m_asked.insert(asked.begin(), asked.end());
                }
            }
            if (!asked.empty()) {
                Confirm(asked, send);
            }
        }
        outcome.verdicts = std::move(verdicts);
        return outcome;
    }

    std::optional<DeferredBatch> TakeDeferred(const CallSender& send, bool running) override {
        std::unique_lock lock(m_csDeferred);
        if (m_held.rows.empty()) {
            return std::nullopt;
        }
        if (!running) {
            return m_held.Fail(m_held.rows, "stopped");
        }
        // The prefixes still to confirm, at most one call's worth.
        std::set<std::uint32_t> wanted;
        for (const local_hits::HeldRow& row : m_held.rows) {
            for (const Hit& hit : row.hits) {
                if (m_held.answered.count(hit.prefix) == 0 &&
                    m_held.failed.count(hit.prefix) == 0) {
                    wanted.insert(hit.prefix);
                }
            }
        }
        if (!wanted.empty()) {
            std::vector<std::uint32_t> asked(wanted.begin(), wanted.end());
            asked.resize(std::min(asked.size(), kMaxSearchPrefixes));
            lock.unlock();
            Confirm(asked, send);
            lock.lock();
        }
        return m_held.TakeSettled(Judge);
    }

private:
    // The lists brought up to date once a run, by its first worker.
    std::shared_ptr<const ListSnapshot> Prepare(const CallSender& send) {
        std::call_once(m_prepared, [this, &send] {
            m_lists->Update(m_host, m_key, send);
            m_snapshot = m_lists->Snapshot();
            m_state.SetListsState(m_lists->StateText(LocalLists::Clock::now()));
        });
        return m_snapshot;
    }

    // Searches `asked` (taken by the caller, outside m_csDeferred) and records what the
    // answer says of each prefix, or why there was none, under m_csDeferred.
    void Confirm(const std::vector<std::uint32_t>& asked, const CallSender& send) {
        const auto [answer, failure] = Search(asked, send);
        std::lock_guard lock(m_csDeferred);
        for (const std::uint32_t prefix : asked) {
            if (answer) {
                m_held.answered[prefix] = {};
            } else {
                m_held.failed[prefix] = failure;
            }
        }
        if (answer) {
            for (const hashlist::FullHashEntry& entry : answer->fullHashes) {
                const auto found = m_held.answered.find(hashlist::PrefixFromBytes(entry.fullHash));
                // A full hash whose prefix was not asked confirms nothing.
                if (found != m_held.answered.end()) {
                    found->second.push_back(entry);
                }
            }
        }
    }

    std::pair<std::optional<hashlist::SearchAnswer>, std::string>
    Search(const std::vector<std::uint32_t>& prefixes, const CallSender& send) {
        hashlist::SearchParse parsed;
        const LookupCall call{"https://" + m_host + HashSearchPath(prefixes, m_key), "GET", ""};
        const CallResult result =
            send(call, [&parsed](const std::string& body, const std::string& contentType) {
                parsed = ReadSearchAnswer(body, contentType);
                return parsed.ok();
            });
        if (!result.answered) {
            return {std::nullopt, parsed.error.empty() ? result.failure : parsed.error};
        }
        m_lists->CacheAnswer(prefixes, parsed.answer, LocalLists::Clock::now());
        return {std::move(parsed.answer), ""};
    }

    AppState& m_state;
    const std::shared_ptr<LocalLists> m_lists;
    const std::string m_host;
    const std::string m_key;
    std::once_flag m_prepared;
    std::shared_ptr<const ListSnapshot> m_snapshot; // set once under m_prepared

    std::mutex m_csDeferred; // guards the three below
    local_hits::HeldRows<std::vector<hashlist::FullHashEntry>> m_held;
    // Prefixes of held-back rows not yet asked for, and those asked for (answered,
    // failed or in flight), so that no prefix is searched twice.
    std::set<std::uint32_t> m_pending;
    std::set<std::uint32_t> m_asked;
};

} // namespace

std::unique_ptr<LookupMode> MakeLocalListMode(AppState& state, const LookupSetup& setup,
                                              const std::string& host) {
    auto resources = state.LookupResourcesOr([&state] {
        const std::string& folder = state.GetSettings().listCacheFolder;
        return std::make_shared<LocalLists>(folder.empty() ? hashlist::CacheFolder() : folder);
    });
    auto lists = std::dynamic_pointer_cast<LocalLists>(resources);
    if (!lists) {
        lists = std::make_shared<LocalLists>(std::string());
    }
    return std::make_unique<LocalListMode>(state, std::move(lists), host, setup.m_strLookupKey);
}

} // namespace tarnwick
