// v5 local lists against v4 on the same URLs: a million URLs checked through the real
// engine with a million listed prefixes, served by the in-process stand-in on
// loopback. Prints, as medians with their spread and the load average: the local run
// (Start to the run's end, the lists fetched before and kept in the cache folder), the
// first run that fetches the lists, a v4 run with 4 workers at 100 ms latency, a bare
// canonicalise + SHA-256 + prefix search loop over the same URLs on every core, the
// API requests of a run, and the lists' memory per prefix.
#include "local_list_bench.h"

#include "check/local_lists.h"
#include "check/run_control.h"
#include "core/app_state.h"
#include "hashlist/sha256.h"
#include "platform/cpu_count.h"
#include "platform/vector_state.h"
#include "server/lookup_standin/lookup_standin.h"
#include "server/tarnwick_service/service_config.h"
#include "urlexpr/canonical_url.h"
#include "urlexpr/url_expressions.h"

#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <thread>
#include <vector>

// Counts the program's C++ heap allocations while g_countAllocations is set, for the
// allocations-a-URL line; the timed runs leave it clear and pay one relaxed load.
namespace {
std::atomic<bool> g_countAllocations{false};
std::atomic<std::uint64_t> g_allocations{0};
} // namespace

void* operator new(std::size_t size) {
    if (g_countAllocations.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kKey[] = "bench-lookup-key";
constexpr int kMillion = 1000000;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Fifteen expressions a URL (three hosts, five paths), as real pages have; every
// thousandth URL is a listed page.
std::vector<std::string> MakeUrls(int count, int listed) {
    std::vector<std::string> urls;
    urls.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 999) {
            // In 64 bits: i * 7919 passes INT_MAX from i = 271,184, and a negative
            // remainder names no listed page.
            const long long page = static_cast<long long>(i) * 7919 % listed;
            urls.push_back("http://listed" + std::to_string(page) + ".example/x.html");
            continue;
        }
        const std::string n = std::to_string(i);
        urls.push_back("http://www.site" + n + ".example" + std::to_string(i % 7) + ".com/dir" +
                       std::to_string(i % 11) + "/sub" + std::to_string(i % 5) + "/page" + n +
                       ".html?id=" + n);
    }
    return urls;
}

// The listed expressions' threat types, in turn: three lists for the default shape; for
// five lists of equal size, four types, since UNWANTED_SOFTWARE fills uws-4b and
// uwsa-4b alike.
std::vector<const char*> ListedTypes(bool fiveLists) {
    if (fiveLists) {
        return {"SOCIAL_ENGINEERING", "MALWARE", "UNWANTED_SOFTWARE",
                "POTENTIALLY_HARMFUL_APPLICATION"};
    }
    return {"MALWARE", "SOCIAL_ENGINEERING", "POTENTIALLY_HARMFUL_APPLICATION"};
}

std::unique_ptr<LookupStandin> StartLists(const BenchPki& pki, int listed,
                                          const std::vector<const char*>& types,
                                          std::chrono::milliseconds latency) {
    StandinOptions options;
    options.certFile = pki.certFile;
    options.keyFile = pki.keyFile;
    options.apiKey = kKey;
    options.latency = latency;
    options.threats.reserve(static_cast<std::size_t>(listed));
    for (int i = 0; i < listed; ++i) {
        options.threats.push_back({types[static_cast<std::size_t>(i) % types.size()],
                                   "listed" + std::to_string(i) + ".example/"});
    }
    auto standin = std::make_unique<LookupStandin>(options);
    if (!standin->Start()) {
        std::fprintf(stderr, "lookup stand-in: %s\n", standin->StartError().c_str());
        return nullptr;
    }
    return standin;
}

std::string VectorStateText() {
    const auto state = platform::VectorStateInUse();
    if (!state) {
        return "not reported";
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(*state));
    return text;
}

struct Run {
    double seconds = 0;
    bool finished = false;
    std::string summary;
    int requests = 0;
    double bytesPerPrefix = 0;
    std::string creatorState; // XINUSE of the thread that started the workers
};

Run CheckOnce(LookupStandin& standin, SafeBrowsingApi api, int workers,
              const std::vector<std::string>& urls, const std::string& cacheFolder,
              bool countAllocations = false) {
    QTemporaryDir results;
    Settings settings;
    settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(standin.Port());
    settings.resultBaseFolder = results.path().toStdString() + "/";
    settings.listCacheFolder = cacheFolder;
    AppState state(settings);
    LookupSetup setup;
    setup.m_strLookupKey = kKey;
    setup.m_strRequestFormat = DefaultRequestFormat();
    setup.m_nCheckThreads = workers;
    setup.m_eLookupApi = api;
    state.SetLookupSetup(setup);
    for (int row = 0; row < static_cast<int>(urls.size()); ++row) {
        state.AddRow(row, urls[row]);
    }
    const int before = standin.RequestCount();
    const std::string creatorState = VectorStateText();
    const auto start = Clock::now();
    g_countAllocations = countAllocations;
    OnStart(state);
    if (!state.WaitForThreads(std::chrono::minutes(30))) {
        std::fprintf(stderr, "the run did not end\n");
        std::_Exit(1);
    }
    g_countAllocations = false;
    Run run;
    run.seconds = Seconds(Clock::now() - start);
    run.finished = state.StatusText(Pane::State) == "Finished";
    run.summary = state.StatusText(Pane::Summary);
    run.requests = standin.RequestCount() - before;
    run.creatorState = creatorState;
    if (api == SafeBrowsingApi::V5Local) {
        auto lists = std::dynamic_pointer_cast<LocalLists>(
            state.LookupResourcesOr([] { return std::shared_ptr<LookupResources>(); }));
        if (lists) {
            const auto snapshot = lists->Snapshot();
            std::size_t bytes = snapshot->index.MemoryBytes();
            std::size_t prefixes = 0;
            for (const auto& list : snapshot->lists) {
                if (list) {
                    bytes += list->MemoryBytes();
                    prefixes += list->size();
                }
            }
            run.bytesPerPrefix = prefixes > 0 ? static_cast<double>(bytes) / prefixes : 0;
        }
    }
    return run;
}

// The same local work without the engine: canonical form, expressions, SHA-256 and
// the prefix search, on every core, each thread reusing its buffers. With `prefetch`,
// all of a URL's prefixes are made first, each one's bucket asked for as it is made,
// then searched, as the engine does: memory is waited for once a URL, not once a prefix.
double BareLoop(const std::vector<std::string>& urls, const ListSnapshot& lists, bool prefetch) {
    const unsigned threads = static_cast<unsigned>(platform::UsableCpuCount());
    std::atomic<long> hits{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            platform::ClearUpperVectorState();
            CanonicalUrl canonical;
            UrlExpressionList expressions;
            std::array<std::uint32_t, kMaxUrlExpressions> prefixes{};
            long found = 0;
            for (std::size_t i = t; i < urls.size(); i += threads) {
                if (!CanonicalizeUrlInto(urls[i], canonical)) {
                    continue;
                }
                expressions.Assign(canonical);
                const std::size_t count = std::min(expressions.size(), prefixes.size());
                for (std::size_t e = 0; e < count; ++e) {
                    const auto d = hashlist::Sha256Digest(expressions[e]);
                    prefixes[e] = static_cast<std::uint32_t>(d[0]) << 24 |
                                  static_cast<std::uint32_t>(d[1]) << 16 |
                                  static_cast<std::uint32_t>(d[2]) << 8 | d[3];
                    if (prefetch) {
                        lists.index.Prefetch(prefixes[e]);
                    } else {
                        found += lists.ListsHolding(prefixes[e]) != 0 ? 1 : 0;
                    }
                }
                for (std::size_t e = 0; prefetch && e < count; ++e) {
                    found += lists.ListsHolding(prefixes[e]) != 0 ? 1 : 0;
                }
            }
            hits += found;
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    const double seconds = Seconds(Clock::now() - start);
    std::printf("  (bare loop%s found %ld prefix hits)\n", prefetch ? " with prefetch" : "",
                hits.load());
    return seconds;
}

// SHA-256 of the first URLs' expressions, in ns a digest, on the calling thread.
double HashNanoseconds(const std::vector<std::string>& expressions) {
    constexpr int kRounds = 20;
    unsigned char sink = 0;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& expression : expressions) {
            sink ^= hashlist::Sha256Digest(expression)[0];
        }
    }
    const double seconds = Seconds(Clock::now() - start);
    static std::atomic<unsigned char> keep;
    keep ^= sink;
    return 1e9 * seconds / (kRounds * static_cast<double>(expressions.size()));
}

// What a new thread inherits: SHA-256 speed on this thread, on a thread started from it
// as it is, and on one that clears the upper vector state first, as the engine's threads
// do. A fresh thread slower than the others means the state penalty is back.
void PrintThreadStartHashing(const std::vector<std::string>& urls) {
    std::vector<std::string> expressions;
    UrlExpressionList list;
    for (std::size_t i = 0; i < urls.size() && expressions.size() < 300000; ++i) {
        if (const auto canonical = CanonicalizeUrl(urls[i])) {
            list.Assign(*canonical);
            for (std::size_t e = 0; e < list.size(); ++e) {
                expressions.emplace_back(list[e]);
            }
        }
    }
    const std::string creator = VectorStateText();
    std::vector<double> here, fresh, cleared;
    std::string freshState;
    for (int i = 0; i < 5; ++i) {
        here.push_back(HashNanoseconds(expressions));
        std::thread([&] {
            freshState = VectorStateText();
            fresh.push_back(HashNanoseconds(expressions));
        }).join();
        std::thread([&] {
            platform::ClearUpperVectorState();
            cleared.push_back(HashNanoseconds(expressions));
        }).join();
    }
    const Spread a = SpreadOf(here), b = SpreadOf(fresh), c = SpreadOf(cleared);
    std::printf("SHA-256 a digest (%zu expressions, median of 5): creating thread %.0f ns "
                "(%.0f-%.0f, XINUSE %s), fresh thread %.0f ns (%.0f-%.0f, XINUSE %s), fresh "
                "thread after clearing %.0f ns (%.0f-%.0f)\n",
                expressions.size(), a.median, a.min, a.max, creator.c_str(), b.median, b.min, b.max,
                freshState.c_str(), c.median, c.min, c.max);
}

} // namespace

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

std::vector<std::string> MakeBenchUrls(int count, int listed) {
    return MakeUrls(count, listed);
}

int RunLocalListBench(const BenchPki& pki, const LocalListBenchOptions& options) {
    const int listed = options.fiveLists ? 4 * kMillion : options.listed;
    const std::vector<const char*> types = ListedTypes(options.fiveLists);
    std::printf("v5 local lists (%s): %d URLs, %d listed expressions, %u cores; load average "
                "%s\n",
                options.fiveLists ? "5x1m" : "1m", options.urls, listed,
                static_cast<unsigned>(platform::UsableCpuCount()), LoadAverage().c_str());
    const std::vector<std::string> urls = MakeUrls(options.urls, listed);
    PrintThreadStartHashing(urls);
    const auto standin = StartLists(pki, listed, types, std::chrono::milliseconds(0));
    if (!standin) {
        return 1;
    }
    QTemporaryDir cache;
    const std::string cacheFolder = cache.path().toStdString();

    const Run first = CheckOnce(*standin, SafeBrowsingApi::V5Local, 4, urls, cacheFolder);
    std::printf("first run (fetches the lists): %.2f s, %s, %s, %d requests; XINUSE where the "
                "workers were started %s\n",
                first.seconds, first.finished ? "Finished" : "NOT FINISHED", first.summary.c_str(),
                first.requests, first.creatorState.c_str());
    if (!first.finished) {
        return 1;
    }
    // The bare loops run against the same lists, each right after a local run, so that
    // each ratio compares two timings taken within seconds of each other.
    LocalLists lists(cacheFolder);
    lists.Update("127.0.0.1:" + std::to_string(standin->Port()), kKey,
                 [](const LookupCall&, const AnswerReader&) { return CallResult{}; });
    std::vector<double> times, bare, prefetched, toBare, toPrefetched;
    Run last;
    for (int i = 0; i < options.repeat; ++i) {
        last = CheckOnce(*standin, SafeBrowsingApi::V5Local, 4, urls, cacheFolder);
        if (!last.finished) {
            std::printf("local run %d did not finish: %s\n", i + 1, last.summary.c_str());
            return 1;
        }
        times.push_back(last.seconds);
        bare.push_back(BareLoop(urls, *lists.Snapshot(), false));
        prefetched.push_back(BareLoop(urls, *lists.Snapshot(), true));
        toBare.push_back(last.seconds / bare.back());
        toPrefetched.push_back(last.seconds / prefetched.back());
    }
    const Spread local = SpreadOf(times);
    std::printf("local run, lists in the cache folder: median %.2f s (min %.2f, max %.2f) over "
                "%d runs; %d requests a run (list update + searches); %.2f bytes a prefix\n",
                local.median, local.min, local.max, options.repeat, last.requests,
                last.bytesPerPrefix);

    {
        // Allocations a URL, over the first tenth of the URLs (at least one batch).
        const std::vector<std::string> some(
            urls.begin(),
            urls.begin() +
                std::min<std::size_t>(urls.size(), std::max<std::size_t>(urls.size() / 10, 1000)));
        g_allocations = 0;
        const Run run = CheckOnce(*standin, SafeBrowsingApi::V5Local, 4, some, cacheFolder, true);
        std::printf("C++ heap allocations a URL in a local run of %zu URLs (Start to its end, "
                    "rows added before): %.2f (%s)\n",
                    some.size(), static_cast<double>(g_allocations.load()) / some.size(),
                    run.finished ? "Finished" : "NOT FINISHED");
    }

    for (const bool prefetch : {false, true}) {
        const Spread loop = SpreadOf(prefetch ? prefetched : bare);
        const Spread ratio = SpreadOf(prefetch ? toPrefetched : toBare);
        std::printf("bare canonicalise + SHA-256 + search loop%s: median %.2f s (min %.2f, max "
                    "%.2f); local run / loop %.2f (%.2f-%.2f); target <= 1.5: %s\n",
                    prefetch ? " with prefetch" : "", loop.median, loop.min, loop.max, ratio.median,
                    ratio.min, ratio.max, ratio.median <= 1.5 ? "met" : "MISSED");
    }

    if (options.v4Runs > 0) {
        const auto slow = StartLists(pki, 1000, types, std::chrono::milliseconds(100));
        if (!slow) {
            return 1;
        }
        std::vector<double> v4;
        for (int i = 0; i < options.v4Runs; ++i) {
            const Run run = CheckOnce(*slow, SafeBrowsingApi::V4, 4, urls, cacheFolder);
            std::printf("v4 run, 4 workers, 100 ms latency: %.2f s, %s, %d requests\n", run.seconds,
                        run.finished ? "Finished" : "NOT FINISHED", run.requests);
            v4.push_back(run.seconds);
        }
        const Spread slowSpread = SpreadOf(v4);
        std::printf("v4 median %.2f s (min %.2f, max %.2f): the local run is %.1fx faster\n",
                    slowSpread.median, slowSpread.min, slowSpread.max,
                    slowSpread.median / local.median);
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}

} // namespace tarnwick::bench
