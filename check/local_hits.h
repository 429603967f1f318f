// The steps both local-list modes (v5 and Web Risk) take: hashing a row's expressions
// and finding the prefixes the lists on this machine hold, judging the rows whose hits
// are all cached at once and holding the others back, and handing the held rows back
// once every prefix they hit is answered or failed. What differs between the modes (the
// lists, the cache, the entries an answer gives and how they become a verdict) comes in
// as template arguments, so the per-URL loop stays inline: no indirection per URL.
#pragma once

#include "check/lookup_mode.h"
#include "hashlist/sha256.h"
#include "platform/cpu_count.h"
#include "urlexpr/canonical_url.h"
#include "urlexpr/url_expressions.h"
#include "urlexpr/url_with_host.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::local_hits {

using Digest = std::array<unsigned char, 32>;

// Rows a local-list batch takes: hashing is local, so a batch is sized for progress.
inline constexpr int kLocalBatchRows = 1000;

// What both local-list modes share as lookup modes: their batch size, and a worker for
// each CPU this process may use (its affinity mask and CPU quota, not the machine's
// count), whatever the service's request count, since the work is hashing and more
// workers than CPUs only take turns.
class LocalHashingMode : public LookupMode {
public:
    RowStore::BatchLimits BatchLimits() const override {
        RowStore::BatchLimits limits;
        limits.maxRows = kLocalBatchRows;
        return limits;
    }
    int WorkerCount(int /*serviceThreads*/) const override { return platform::UsableCpuCount(); }
    bool WaitsOnNetwork() const override { return false; }
    // JudgeBatch reads every URL anyway: one reading a URL, not two.
    bool NamesRowsWithoutUrl() const override { return true; }
};

// One expression of a row whose prefix a list holds.
struct Hit {
    Digest fullHash;
    std::uint32_t prefix;
};

inline std::uint32_t PrefixOf(const Digest& digest) {
    return static_cast<std::uint32_t>(digest[0]) << 24 |
           static_cast<std::uint32_t>(digest[1]) << 16 |
           static_cast<std::uint32_t>(digest[2]) << 8 | digest[3];
}

inline bool SameHash(const Digest& digest, const std::string& fullHash) {
    return fullHash.size() == digest.size() &&
           std::equal(digest.begin(), digest.end(), fullHash.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

inline void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) {
        list.push_back(item);
    }
}

// A row's verdict from the full hashes known for its hits' prefixes.
struct RowJudgement {
    std::string status;
    std::vector<std::string> files;
    std::string note;
};

// A row held back until its hits' prefixes are confirmed.
struct HeldRow {
    int row;
    std::string url;
    std::vector<Hit> hits;
};

// Judges `batch` from `lists` (a snapshot with index.Prefetch and ListsHolding): a row
// with no hit is good, one whose hits' prefixes `cachedOf` (prefix -> optional Entries)
// all knows is judged by `judge(hits, entriesOf)`, and the rest go to `held` with their
// status left empty.
template <class Entries, class Snapshot, class CachedOf, class JudgeFn>
BatchVerdicts JudgeBatch(const RowStore::Batch& batch, const Snapshot& lists, CachedOf&& cachedOf,
                         JudgeFn&& judge, std::vector<HeldRow>& held) {
    const std::size_t count = batch.urls.size();
    BatchVerdicts verdicts;
    verdicts.statuses.resize(count);
    verdicts.files.resize(count);
    verdicts.notes.resize(count);
    // Reused from URL to URL: the common URL costs no allocation.
    CanonicalUrl canonical;
    UrlExpressionList expressions;
    std::map<std::uint32_t, Entries> cached;
    // A row's verdict from its hits, or the row held back.
    const auto finish = [&](std::size_t i, std::vector<Hit> hits) {
        if (hits.empty()) {
            verdicts.statuses[i] = kVerdictGood; // its file: the status's own
            return;
        }
        bool allCached = true;
        for (const Hit& hit : hits) {
            if (cached.count(hit.prefix) != 0) {
                continue;
            }
            if (auto entries = cachedOf(hit.prefix)) {
                cached.emplace(hit.prefix, std::move(*entries));
            } else {
                allCached = false;
            }
        }
        if (!allCached) {
            held.push_back({batch.rows[i], batch.urls[i], std::move(hits)});
            return; // held back: its status stays empty
        }
        RowJudgement judgement = judge(hits, [&cached](std::uint32_t prefix) {
            const auto found = cached.find(prefix);
            return found == cached.end() ? nullptr : &found->second;
        });
        verdicts.red += judgement.files.front() == kVerdictGood ? 0 : 1;
        verdicts.statuses[i] = std::move(judgement.status);
        verdicts.files[i] = std::move(judgement.files);
        verdicts.notes[i] = std::move(judgement.note);
    };
    const auto hitsOf = [&lists](const Digest* digests, std::size_t made, std::vector<Hit>& hits) {
        for (std::size_t e = 0; e < made; ++e) {
            const std::uint32_t prefix = PrefixOf(digests[e]);
            if (lists.ListsHolding(prefix) != 0) {
                hits.push_back({digests[e], prefix});
            }
        }
    };
    // Two URLs' digests: one URL's prefixes are searched once the next URL's digests are
    // made, each one's bucket asked for as it is made, so that the index's memory has a
    // whole URL's hashing to arrive in (a search right after its own URL's last digest
    // mostly waits for it).
    struct Made {
        std::size_t url = 0;
        std::size_t count = 0;
        std::array<Digest, kMaxUrlExpressions> digests;
    };
    std::array<Made, 2> made;
    std::size_t into = 0; // where the next URL's digests go
    bool waiting = false; // made[into ^ 1] is yet to be searched
    const auto searchWaiting = [&] {
        if (waiting) {
            const Made& last = made[into ^ 1];
            std::vector<Hit> hits;
            hitsOf(last.digests.data(), last.count, hits);
            finish(last.url, std::move(hits));
            waiting = false;
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (!IsUrlWithHost(batch.urls[i], canonical)) {
            verdicts.statuses[i] = kVerdictNotAUrl; // its file: the status's own
            continue;
        }
        expressions.Assign(canonical);
        Made& now = made[into];
        if (expressions.size() > now.digests.size()) {
            // More expressions than a URL has (never, by their rules): this URL on its
            // own, a part at a time, after the one waiting.
            searchWaiting();
            std::vector<Hit> hits;
            for (std::size_t from = 0; from < expressions.size(); from += now.digests.size()) {
                const std::size_t part = std::min(expressions.size() - from, now.digests.size());
                for (std::size_t e = 0; e < part; ++e) {
                    now.digests[e] = hashlist::Sha256Digest(expressions[from + e]);
                }
                hitsOf(now.digests.data(), part, hits);
            }
            finish(i, std::move(hits));
            continue;
        }
        now.url = i;
        now.count = expressions.size();
        for (std::size_t e = 0; e < now.count; ++e) {
            now.digests[e] = hashlist::Sha256Digest(expressions[e]);
            lists.index.Prefetch(PrefixOf(now.digests[e]));
        }
        searchWaiting();
        waiting = true;
        into ^= 1;
    }
    searchWaiting();
    return verdicts;
}

// The rows a run held back and what is known of their prefixes. Not locked itself:
// its owner guards it with one mutex.
template <class Entries> struct HeldRows {
    std::uint64_t generation = 0;
    std::vector<HeldRow> rows;
    std::map<std::uint32_t, Entries> answered;
    std::map<std::uint32_t, std::string> failed;

    // `failing` (taken from `rows` or all of them) as one failed batch, for `why`.
    std::optional<DeferredBatch> Fail(std::vector<HeldRow>& failing, const std::string& why) const {
        DeferredBatch result;
        result.batch.generation = generation;
        for (HeldRow& row : failing) {
            result.batch.rows.push_back(row.row);
            result.batch.urls.push_back(std::move(row.url));
        }
        failing.clear();
        result.outcome.failure = why;
        return result;
    }

    // Every held row whose prefixes are all settled: those with a failed prefix first,
    // as one failed batch (the answered ones then wait for the next call), else the
    // answered ones judged by `judge(hits, entriesOf)`. Rows still open stay held.
    template <class JudgeFn> std::optional<DeferredBatch> TakeSettled(JudgeFn&& judge) {
        std::vector<HeldRow> failedRows;
        std::string failure;
        std::vector<HeldRow> settled;
        std::vector<HeldRow> waiting;
        for (HeldRow& row : rows) {
            bool open = false;
            std::string rowFailure;
            for (const Hit& hit : row.hits) {
                if (const auto bad = failed.find(hit.prefix); bad != failed.end()) {
                    rowFailure = bad->second;
                } else if (answered.count(hit.prefix) == 0) {
                    open = true;
                }
            }
            if (!rowFailure.empty()) {
                failure = rowFailure;
                failedRows.push_back(std::move(row));
            } else if (open) {
                waiting.push_back(std::move(row));
            } else {
                settled.push_back(std::move(row));
            }
        }
        rows = std::move(waiting);
        if (!failedRows.empty()) {
            for (HeldRow& row : settled) {
                rows.push_back(std::move(row));
            }
            return Fail(failedRows, failure);
        }
        DeferredBatch result;
        result.batch.generation = generation;
        BatchVerdicts verdicts;
        for (const HeldRow& row : settled) {
            RowJudgement judgement = judge(row.hits, [this](std::uint32_t prefix) {
                const auto found = answered.find(prefix);
                return found == answered.end() ? nullptr : &found->second;
            });
            result.batch.rows.push_back(row.row);
            result.batch.urls.push_back(row.url);
            verdicts.red += judgement.files.front() == kVerdictGood ? 0 : 1;
            verdicts.statuses.push_back(std::move(judgement.status));
            verdicts.files.push_back(std::move(judgement.files));
            verdicts.notes.push_back(std::move(judgement.note));
        }
        result.outcome.verdicts = std::move(verdicts);
        return result;
    }
};

} // namespace tarnwick::local_hits
