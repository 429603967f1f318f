// The Web Risk local mode: every row is canonicalised, its expressions hashed with
// SHA-256 and their 4-byte prefixes looked up in Web Risk's lists on this machine
// (web_risk_lists). A row without a hit is good at once; the prefixes of rows with hits
// are pooled over the whole run and, once the run's cost gate agrees to the number of
// calls, confirmed at its end with one hashes:search call each, several in flight at
// once on connections kept open between calls, paced by the per-minute quota. Only the
// 4-byte prefixes of hits leave the machine.
#include "check/local_hits.h"
#include "check/lookup_mode.h"
#include "check/rate_bucket.h"
#include "check/uri_search_answer.h"
#include "check/web_risk_lists.h"
#include "core/app_state.h"
#include "hashlist/list_store_file.h"
#include "platform/cpu_count.h"
#include "platform/vector_state.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tarnwick {
namespace {

// Prefixes confirmed before the rows they settle are handed back, so progress shows.
// Each round waits for its slowest call and then goes over every held row once, so
// rounds are not made smaller than this: about 2.5 s of calls at the default quota.
constexpr std::size_t kPrefixesPerRound = 256;
// hashes:search calls in flight at once while the run's hit prefixes are confirmed.
constexpr std::size_t kConfirmThreads = 16;

using Threats = std::vector<hashlist::WebRiskThreatHash>;
using local_hits::AddOnce;
using local_hits::Hit;
using local_hits::RowJudgement;
using local_hits::SameHash;

bool KnownWebRiskType(std::string_view type) {
    return std::any_of(
        hashlist::kWebRiskLists.begin(), hashlist::kWebRiskLists.end(),
        [type](const hashlist::WebRiskList& list) { return list.threatType == type; });
}

// A row's verdict from the threats known for its hits' prefixes: a full hash that
// matches is a threat whatever its types say; a type the program cannot name (or none)
// is an unknown threat.
RowJudgement Judge(const std::vector<Hit>& hits,
                   const std::function<const Threats*(std::uint32_t)>& threatsOf) {
    std::vector<std::string> types;
    bool extended = false;
    for (const Hit& hit : hits) {
        const Threats* threats = threatsOf(hit.prefix);
        if (threats == nullptr) {
            continue;
        }
        for (const hashlist::WebRiskThreatHash& threat : *threats) {
            if (!SameHash(hit.fullHash, threat.hash)) {
                continue;
            }
            if (threat.threatTypes.empty()) {
                AddOnce(types, kVerdictUnknownThreat);
            }
            for (const std::string& type : threat.threatTypes) {
                extended = extended || type == kExtendedCoverageType;
                AddOnce(types, KnownWebRiskType(type) ? ThreatStatus(type)
                                                      : std::string(kVerdictUnknownThreat));
            }
        }
    }
    RowJudgement judgement;
    if (types.empty()) {
        judgement.status = kVerdictGood;
        judgement.files = {kVerdictGood};
        return judgement;
    }
    for (const std::string& type : types) {
        judgement.status += (judgement.status.empty() ? "" : ", ") + type;
    }
    judgement.files = std::move(types);
    judgement.note = extended ? kExtendedCoverageNote : "";
    return judgement;
}

class WebRiskLocalMode final : public local_hits::LocalHashingMode {
public:
    WebRiskLocalMode(AppState& state, std::shared_ptr<WebRiskLists> lists, const LookupSetup& setup,
                     std::string host, CallGate gate)
        : m_state(state), m_lists(std::move(lists)), m_host(std::move(host)),
          m_key(setup.m_strLookupKey), m_extendedCoverage(setup.m_bExtendedCoverage),
          m_gate(std::move(gate)),
          m_bucket(setup.m_nCallsPerMinute > 0 ? setup.m_nCallsPerMinute
                                               : kWebRiskDefaultCallsPerMinute,
                   RateBucket::Clock::now()) {}

    BatchOutcome LookUp(const RowStore::Batch& batch, const CallSender& send) override {
        const std::shared_ptr<const WebRiskSnapshot> lists = Prepare(send);
        BatchOutcome outcome;
        if (!lists->unusable.empty()) {
            outcome.failure = lists->unusable;
            return outcome;
        }
        const auto now = WebRiskLists::Clock::now();
        std::vector<local_hits::HeldRow> deferred;
        BatchVerdicts verdicts = local_hits::JudgeBatch<Threats>(
            batch, *lists,
            [this, now](std::uint32_t prefix) { return m_lists->CachedThreats(prefix, now); },
            Judge, deferred);
        if (!deferred.empty()) {
            std::lock_guard lock(m_csDeferred);
            m_held.generation = batch.generation;
            for (local_hits::HeldRow& row : deferred) {
                m_held.rows.push_back(std::move(row));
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
        std::set<std::uint32_t> wanted;
        const auto now = WebRiskLists::Clock::now();
        for (const local_hits::HeldRow& row : m_held.rows) {
            for (const Hit& hit : row.hits) {
                if (m_held.answered.count(hit.prefix) != 0 ||
                    m_held.failed.count(hit.prefix) != 0) {
                    continue;
                }
                if (auto threats = m_lists->CachedThreats(hit.prefix, now)) {
                    m_held.answered.emplace(hit.prefix, std::move(*threats));
                } else {
                    wanted.insert(hit.prefix);
                }
            }
        }
        if (!m_gateAsked) {
            // Asked once, before the first call, with every call the run is about to make.
            m_gateAsked = true;
            const std::size_t calls = wanted.size();
            lock.unlock();
            const bool go = !m_gate || calls == 0 || m_gate(calls);
            lock.lock();
            if (!go) {
                m_refused = "not confirmed: the " + std::to_string(calls) + " hashes:search call" +
                            (calls == 1 ? " was" : "s were") + " not approved";
            }
        }
        if (!m_refused.empty()) {
            return m_held.Fail(m_held.rows, m_refused);
        }
        if (!wanted.empty()) {
            std::vector<std::uint32_t> asked(wanted.begin(), wanted.end());
            asked.resize(std::min(asked.size(), kPrefixesPerRound));
            lock.unlock();
            const std::vector<std::pair<std::optional<Threats>, std::string>> answers =
                SearchAll(asked, send);
            lock.lock();
            for (std::size_t i = 0; i < asked.size(); ++i) {
                if (answers[i].first) {
                    m_held.answered[asked[i]] = std::move(*answers[i].first);
                } else {
                    m_held.failed[asked[i]] = answers[i].second;
                }
            }
        }
        return m_held.TakeSettled(Judge);
    }

private:
    std::shared_ptr<const WebRiskSnapshot> Prepare(const CallSender& send) {
        std::call_once(m_prepared, [this, &send] {
            m_lists->Update(m_host, m_key, m_extendedCoverage, send);
            m_snapshot = m_lists->Snapshot();
            m_state.SetListsState(m_lists->StateText(WebRiskLists::Clock::now()));
        });
        return m_snapshot;
    }

    // The prefixes' answers in their order, kConfirmThreads calls at a time: each call is
    // one HTTPS exchange, mostly waiting, and a run may confirm thousands. Each thread
    // writes only its own slots of `answers`, which the joins hand back to this one.
    std::vector<std::pair<std::optional<Threats>, std::string>>
    SearchAll(const std::vector<std::uint32_t>& prefixes, const CallSender& send) {
        std::vector<std::pair<std::optional<Threats>, std::string>> answers(prefixes.size());
        std::atomic<std::size_t> next{0};
        const auto confirm = [&] {
            platform::ClearUpperVectorState();
            for (std::size_t i = next++; i < prefixes.size(); i = next++) {
                answers[i] = Search(prefixes[i], send);
            }
        };
        std::vector<std::thread> helpers;
        const std::size_t count = std::min(prefixes.size(), kConfirmThreads);
        for (std::size_t t = 1; t < count; ++t) {
            helpers.emplace_back(confirm);
        }
        confirm();
        for (std::thread& helper : helpers) {
            helper.join();
        }
        return answers;
    }

    // One prefix's full hashes, or why they could not be had.
    std::pair<std::optional<Threats>, std::string> Search(std::uint32_t prefix,
                                                          const CallSender& send) {
        hashlist::WebRiskHashParse parsed;
        LookupCall call{"https://" + m_host +
                            WebRiskHashSearchPath(prefix, m_extendedCoverage, m_key),
                        "GET", ""};
        call.connections = m_connections;
        call.beforeEachAttempt = [this] {
            return m_bucket.WaitForSlot([this] { return m_state.KeepRunning(); });
        };
        const CallResult result =
            send(call, [&parsed](const std::string& body, const std::string&) {
                parsed = hashlist::ParseWebRiskHashesJson(body);
                return parsed.ok();
            });
        if (!result.answered) {
            return {std::nullopt, parsed.error.empty() ? result.failure : parsed.error};
        }
        m_lists->CacheAnswer(prefix, parsed.answer, WebRiskLists::Clock::now());
        Threats threats;
        for (hashlist::WebRiskThreatHash& threat : parsed.answer.threats) {
            if (hashlist::PrefixFromBytes(threat.hash) == prefix) {
                threats.push_back(std::move(threat));
            }
        }
        return {std::move(threats), ""};
    }

    AppState& m_state;
    const std::shared_ptr<WebRiskLists> m_lists;
    const std::string m_host;
    const std::string m_key;
    const bool m_extendedCoverage;
    const CallGate m_gate;
    RateBucket m_bucket;
    // The run's calls reuse their connections: one call a URL or a prefix, each on a new
    // TLS connection, would cost more in handshakes than in answers.
    const std::shared_ptr<ConnectionPool> m_connections = std::make_shared<ConnectionPool>();
    std::once_flag m_prepared;
    std::shared_ptr<const WebRiskSnapshot> m_snapshot; // set once under m_prepared

    std::mutex m_csDeferred; // guards the members below
    local_hits::HeldRows<Threats> m_held;
    bool m_gateAsked = false;
    std::string m_refused; // why the gate stopped the confirmations
};

} // namespace

std::unique_ptr<LookupMode> MakeWebRiskLocalMode(AppState& state, const LookupSetup& setup,
                                                 const std::string& host, CallGate gate) {
    auto resources = state.LookupResourcesOr([&state] {
        const std::string& folder = state.GetSettings().listCacheFolder;
        return std::make_shared<WebRiskLists>(folder.empty() ? hashlist::CacheFolder() : folder);
    });
    auto lists = std::dynamic_pointer_cast<WebRiskLists>(resources);
    if (!lists) {
        // The program's resources are another mode's: these lists live for this run only,
        // from the same cache folder.
        const std::string& folder = state.GetSettings().listCacheFolder;
        lists = std::make_shared<WebRiskLists>(folder.empty() ? hashlist::CacheFolder() : folder);
    }
    return std::make_unique<WebRiskLocalMode>(state, std::move(lists), setup, host,
                                              std::move(gate));
}

} // namespace tarnwick
