// The Web Risk lookup: one URI a GET to uris:search, the workers' calls together kept
// within the project's per-minute quota by one token bucket for the run. A 429 goes
// through the engine's retries and shared back-off like any other mode's.
#include "check/lookup_mode.h"
#include "check/rate_bucket.h"
#include "check/uri_search_answer.h"
#include "codec/text_util.h"
#include "core/app_state.h"

#include <algorithm>
#include <rapidjson/document.h>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace tarnwick {

std::string UriSearchPath(const std::string& uri, const std::string& key, bool extendedCoverage) {
    std::string path = "/v1/uris:search?uri=" + PercentEncode(uri) +
                       "&threatTypes=MALWARE&threatTypes=SOCIAL_ENGINEERING"
                       "&threatTypes=UNWANTED_SOFTWARE";
    if (extendedCoverage) {
        path += std::string("&threatTypes=") + kExtendedCoverageType;
    }
    return path + "&key=" + key;
}

namespace {

// The view points into the value, so it holds only while the document lives unchanged.
std::string_view Text(const rapidjson::Value& value) {
    return {value.GetString(), value.GetStringLength()};
}

// True when every member of the object is one of `allowed`, each at most once.
bool OnlyMembers(const rapidjson::Value& object, std::initializer_list<std::string_view> allowed) {
    // RapidJSON keeps repeated members and FindMember returns the first, so
    // {"threat":{},"threat":{}} would otherwise pass with the second one ignored. An empty object
    // passes.
    std::unordered_set<std::string_view> seen;
    for (const auto& member : object.GetObject()) {
        const std::string_view name = Text(member.name);
        if (!seen.insert(name).second ||
            std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<UriSearchVerdict> ParseUriSearchAnswer(const std::string& answer) {
    // RapidJSON takes a NUL for the end of the text, so bytes after one could go unread and a
    // damaged answer pass as whole.
    if (answer.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    rapidjson::Document document;
    // The iterative parser does not recurse for nested values, so a deeply nested answer cannot
    // exhaust the call stack while it is parsed.
    document.Parse<rapidjson::kParseIterativeFlag>(answer.c_str(), answer.size());
    if (document.HasParseError() || !document.IsObject() || !OnlyMembers(document, {"threat"})) {
        return std::nullopt;
    }
    UriSearchVerdict verdict;
    const auto threat = document.FindMember("threat");
    if (threat == document.MemberEnd()) {
        return verdict;
    }
    const rapidjson::Value& listed = threat->value;
    if (!listed.IsObject() || !OnlyMembers(listed, {"threatTypes", "expireTime"})) {
        return std::nullopt;
    }
    if (const auto expire = listed.FindMember("expireTime");
        expire != listed.MemberEnd() && !expire->value.IsString()) {
        return std::nullopt;
    }
    // Keeps the order of the answer and drops repeats: statuses A, B, A give A, B.
    const auto add = [&verdict](const std::string& status) {
        if (std::find(verdict.statuses.begin(), verdict.statuses.end(), status) ==
            verdict.statuses.end()) {
            verdict.statuses.push_back(status);
        }
    };
    if (const auto types = listed.FindMember("threatTypes"); types != listed.MemberEnd()) {
        if (!types->value.IsArray()) {
            return std::nullopt;
        }
        for (const rapidjson::Value& type : types->value.GetArray()) {
            if (!type.IsString()) {
                return std::nullopt;
            }
            const std::string_view name = Text(type);
            if (name == kExtendedCoverageType) {
                verdict.extendedCoverage = true;
            }
            add(name == "THREAT_TYPE_UNSPECIFIED" ? std::string(kVerdictUnknownThreat)
                                                  : ThreatStatus(name));
        }
    }
    // Covers {"threat":{}} and an empty threatTypes array. Without it the statuses would stay
    // empty and LookUp would mark a listed URL as good.
    if (verdict.statuses.empty()) {
        add(kVerdictUnknownThreat);
    }
    return verdict;
}

namespace {

// How long a worker sleeps at most before it looks at Stop again.

class UriSearchMode final : public LookupMode {
public:
    // A rate of zero or less falls back to the default. Calls made through this object share its
    // bucket and connections; a mode for each worker would multiply the quota.
    UriSearchMode(AppState& state, const LookupSetup& setup, const std::string& host)
        : m_state(state), m_base("https://" + host), m_key(setup.m_strLookupKey),
          m_extendedCoverage(setup.m_bExtendedCoverage),
          m_bucket(setup.m_nCallsPerMinute > 0 ? setup.m_nCallsPerMinute
                                               : kWebRiskDefaultCallsPerMinute,
                   RateBucket::Clock::now()) {}

    RowStore::BatchLimits BatchLimits() const override {
        RowStore::BatchLimits limits;
        limits.maxRows = 1;
        return limits;
    }

    BatchOutcome LookUp(const RowStore::Batch& batch, const CallSender& send) override {
        BatchOutcome outcome;
        // Three lists run in step: a URL's verdict adds one entry to statuses, files and notes,
        // even an empty one, or later entries would belong to the wrong row.
        BatchVerdicts verdicts;
        for (const std::string& url : batch.urls) {
            LookupCall call{m_base + UriSearchPath(url, m_key, m_extendedCoverage), "GET", ""};
            // Every attempt, retries included, takes its slot in the quota.
            call.connections = m_connections;
            // The wait is given KeepRunning so that it can end when the run stops, rather than
            // hold the worker for a slot.
            call.beforeEachAttempt = [this] {
                return m_bucket.WaitForSlot([this] { return m_state.KeepRunning(); });
            };
            // The callback both judges and keeps the answer: an unreadable one leaves this empty
            // and returns false. The dereferences below rely on an answered result meaning that
            // the callback accepted the answer.
            std::optional<UriSearchVerdict> parsed;
            const CallResult result =
                send(call, [&parsed](const std::string& answer, const std::string&) {
                    parsed = ParseUriSearchAnswer(answer);
                    return parsed.has_value();
                });
            outcome.outcome = result.outcome;
            if (!result.answered) {
                // A batch of one, which is what BatchLimits asks for, fails as a whole with the
                // reason and no verdicts. In a larger batch the failed URL gets its own failed row
                // and the other URLs are still looked up.
                if (batch.urls.size() == 1) {
                    outcome.failure = result.failure;
                    return outcome;
                }
                verdicts.statuses.emplace_back(kVerdictCheckFailed);
                verdicts.files.emplace_back();
                verdicts.notes.push_back(result.failure);
                continue;
            }
            if (parsed->statuses.empty()) {
                verdicts.statuses.emplace_back(kVerdictGood);
                verdicts.files.push_back({kVerdictGood});
                verdicts.notes.emplace_back();
                continue;
            }
            // The row shows one text, "A, B" for two statuses, while files keeps them apart. The
            // text must be built before the statuses are moved out.
            std::string status;
            for (const std::string& type : parsed->statuses) {
                status += (status.empty() ? "" : ", ") + type;
            }
            ++verdicts.red;
            verdicts.statuses.push_back(std::move(status));
            verdicts.files.push_back(std::move(parsed->statuses));
            verdicts.notes.emplace_back(parsed->extendedCoverage ? kExtendedCoverageNote : "");
        }
        outcome.verdicts = std::move(verdicts);
        return outcome;
    }

private:
    AppState& m_state;
    const std::string m_base;
    const std::string m_key;
    const bool m_extendedCoverage;
    RateBucket m_bucket;
    // The run's calls reuse their connections: one call a URL or a prefix, each on a new
    // TLS connection, would cost more in handshakes than in answers.
    const std::shared_ptr<ConnectionPool> m_connections = std::make_shared<ConnectionPool>();
};

} // namespace

std::unique_ptr<LookupMode> MakeUriSearchMode(AppState& state, const LookupSetup& setup,
                                              const std::string& host) {
    return std::make_unique<UriSearchMode>(state, setup, host);
}

} // namespace tarnwick
