// Web Risk's local lists against v5's on the same URLs: a million URLs checked through
// the real engine in the webrisk-local and v5-local modes, each against an in-process
// stand-in listing a million expressions in three lists, with the lists already in the
// cache folder. The runs of the two modes alternate, so that both see the same load.
// Prints, as medians with their spread and the load average: each mode's run, their
// ratio, and webrisk-local's calls of a run (computeDiff, hashes:search) beside the
// distinct prefixes the URLs hit in its lists, which are the calls it should make, with
// what those calls would cost at Google's prices.
#include "check/run_control.h"
#include "check/web_risk_lists.h"
#include "core/app_state.h"
#include "hashlist/sha256.h"
#include "local_list_bench.h"
#include "server/lookup_standin/lookup_standin.h"
#include "server/tarnwick_service/service_config.h"
#include "urlexpr/canonical_url.h"
#include "urlexpr/url_expressions.h"

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string_view>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kKey[] = "bench-lookup-key";
constexpr int kListed = 1000000;
// Google's price of hashes:search, USD a thousand calls; computeDiff is free.
constexpr double kUsdPerThousandHashSearches = 50.0;

// Calls counted by path from the stand-in's access log, which its serving threads write.
struct CallCounts {
    std::atomic<int> diffs{0};
    std::atomic<int> hashSearches{0};
    std::atomic<int> other{0};
};

std::unique_ptr<LookupStandin>
StartStandin(const BenchPki& pki, const std::vector<const char*>& types, CallCounts& counts) {
    StandinOptions options;
    options.certFile = pki.certFile;
    options.keyFile = pki.keyFile;
    options.apiKey = kKey;
    // As Google's servers do: a connection stays open for the client's next call.
    options.keepAlive = true;
    options.threats.reserve(kListed);
    for (int i = 0; i < kListed; ++i) {
        options.threats.push_back({types[static_cast<std::size_t>(i) % types.size()],
                                   "listed" + std::to_string(i) + ".example/"});
    }
    options.accessLog = [&counts](const std::string& line) {
        if (line.find("/v1/threatLists:computeDiff") != std::string::npos) {
            ++counts.diffs;
        } else if (line.find("/v1/hashes:search") != std::string::npos) {
            ++counts.hashSearches;
        } else {
            ++counts.other;
        }
    };
    auto standin = std::make_unique<LookupStandin>(options);
    if (!standin->Start()) {
        std::fprintf(stderr, "lookup stand-in: %s\n", standin->StartError().c_str());
        return nullptr;
    }
    return standin;
}

struct Run {
    double seconds = 0;
    bool finished = false;
    std::string summary;
    int requests = 0;
    std::shared_ptr<LookupResources> resources;
};

Run CheckOnce(LookupStandin& standin, SafeBrowsingApi api, const std::vector<std::string>& urls,
              const std::string& cacheFolder) {
    QTemporaryDir results;
    Settings settings;
    settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(standin.Port());
    settings.resultBaseFolder = results.path().toStdString() + "/";
    settings.listCacheFolder = cacheFolder;
    AppState state(settings);
    LookupSetup setup;
    setup.m_strLookupKey = kKey;
    setup.m_strRequestFormat = DefaultRequestFormat();
    setup.m_nCheckThreads = 4;
    setup.m_eLookupApi = api;
    // The stand-in has no quota: the run measures the engine, not Google's 6,000 calls a
    // minute, which would hold a run's few thousand confirmations to about a minute.
    setup.m_nCallsPerMinute = 100000000;
    state.SetLookupSetup(setup);
    for (int row = 0; row < static_cast<int>(urls.size()); ++row) {
        state.AddRow(row, urls[row]);
    }
    const int before = standin.RequestCount();
    const auto start = Clock::now();
    OnStart(state);
    if (!state.WaitForThreads(std::chrono::minutes(30))) {
        std::fprintf(stderr, "the run did not end\n");
        std::_Exit(1);
    }
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.finished = state.StatusText(Pane::State) == "Finished";
    run.summary = state.StatusText(Pane::Summary);
    run.requests = standin.RequestCount() - before;
    run.resources = state.LookupResourcesOr([] { return std::shared_ptr<LookupResources>(); });
    return run;
}

// The distinct prefixes the URLs' expressions hit in the lists: one hashes:search each.
std::size_t DistinctHitPrefixes(const std::vector<std::string>& urls,
                                const WebRiskSnapshot& lists) {
    std::set<std::uint32_t> hit;
    CanonicalUrl canonical;
    UrlExpressionList expressions;
    for (const std::string& url : urls) {
        if (!CanonicalizeUrlInto(url, canonical)) {
            continue;
        }
        expressions.Assign(canonical);
        for (std::size_t e = 0; e < expressions.size(); ++e) {
            const auto d = hashlist::Sha256Digest(expressions[e]);
            const std::uint32_t prefix = static_cast<std::uint32_t>(d[0]) << 24 |
                                         static_cast<std::uint32_t>(d[1]) << 16 |
                                         static_cast<std::uint32_t>(d[2]) << 8 | d[3];
            if (lists.ListsHolding(prefix) != 0) {
                hit.insert(prefix);
            }
        }
    }
    return hit.size();
}

} // namespace

int RunWebRiskLocalBench(const BenchPki& pki, const LocalListBenchOptions& options) {
    std::printf("webrisk-local against v5-local: %d URLs, %d listed expressions in three lists "
                "each; load average %s\n",
                options.urls, kListed, LoadAverage().c_str());
    const std::vector<std::string> urls = MakeBenchUrls(options.urls, kListed);
    CallCounts v5Calls, webRiskCalls;
    const auto v5 = StartStandin(
        pki, {"MALWARE", "SOCIAL_ENGINEERING", "POTENTIALLY_HARMFUL_APPLICATION"}, v5Calls);
    const auto webRisk =
        StartStandin(pki, {"MALWARE", "SOCIAL_ENGINEERING", "UNWANTED_SOFTWARE"}, webRiskCalls);
    if (!v5 || !webRisk) {
        return 1;
    }
    QTemporaryDir v5Cache, webRiskCache;
    struct Mode {
        SafeBrowsingApi api;
        LookupStandin& standin;
        std::string cache;
        std::vector<double> times;
    } modes[] = {{SafeBrowsingApi::V5Local, *v5, v5Cache.path().toStdString(), {}},
                 {SafeBrowsingApi::WebRiskLocal, *webRisk, webRiskCache.path().toStdString(), {}}};
    for (Mode& mode : modes) {
        const Run first = CheckOnce(mode.standin, mode.api, urls, mode.cache);
        std::printf("%s first run (fetches the lists): %.2f s, %s, %s, %d requests\n",
                    ApiName(mode.api), first.seconds, first.finished ? "Finished" : "NOT FINISHED",
                    first.summary.c_str(), first.requests);
        if (!first.finished) {
            return 1;
        }
    }
    Run lastWebRisk;
    int diffs = 0, searches = 0;
    for (int i = 0; i < options.repeat; ++i) {
        for (Mode& mode : modes) {
            const int diffsBefore = webRiskCalls.diffs, searchesBefore = webRiskCalls.hashSearches;
            const Run run = CheckOnce(mode.standin, mode.api, urls, mode.cache);
            if (!run.finished) {
                std::printf("%s run %d did not finish: %s\n", ApiName(mode.api), i + 1,
                            run.summary.c_str());
                return 1;
            }
            std::printf("  %s run %d: %.2f s, %s, %d requests; load %s\n", ApiName(mode.api), i + 1,
                        run.seconds, run.summary.c_str(), run.requests, LoadAverage().c_str());
            mode.times.push_back(run.seconds);
            if (mode.api == SafeBrowsingApi::WebRiskLocal) {
                diffs = webRiskCalls.diffs - diffsBefore;
                searches = webRiskCalls.hashSearches - searchesBefore;
                lastWebRisk = run;
            }
        }
    }
    const Spread a = SpreadOf(modes[0].times), b = SpreadOf(modes[1].times);
    std::printf("v5-local: median %.2f s (min %.2f, max %.2f) over %d runs\n", a.median, a.min,
                a.max, options.repeat);
    std::printf("webrisk-local: median %.2f s (min %.2f, max %.2f) over %d runs; %.2fx "
                "v5-local's time\n",
                b.median, b.min, b.max, options.repeat, b.median / a.median);

    const auto lists = std::dynamic_pointer_cast<WebRiskLists>(lastWebRisk.resources);
    const std::size_t distinct = lists ? DistinctHitPrefixes(urls, *lists->Snapshot()) : 0;
    std::printf("webrisk-local calls a run: %d computeDiff + %d hashes:search; distinct hit "
                "prefixes %zu\n",
                diffs, searches, distinct);
    std::printf("cost of a run at Google's prices: %d computeDiff calls (free) and %d "
                "hashes:search calls at USD %.2f a thousand: USD %.2f\n",
                diffs, searches, kUsdPerThousandHashSearches,
                searches * kUsdPerThousandHashSearches / 1000.0);
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}

} // namespace tarnwick::bench
