// Check-run benchmark: URLs checked by the real window state and run control
// against an in-process lookup stand-in over HTTPS on loopback, over a sweep of
// server latency, worker count K and lookup API (v4 POSTs 500 URLs a request,
// v5 GETs at most 50). Each point is compared with two floors: a bare libcurl
// loop sending the same requests from K threads, and (requests / K) x latency.
// The run's result files are counted, so that a broken run is reported as
// broken instead of being measured.
#include "bench_pki.h"
#include "check/lookup_request.h"
#include "check/run_control.h"
#include "core/app_state.h"
#include "local_list_bench.h"
#include "net/http_request.h"
#include "server/lookup_standin/lookup_standin.h"
#include "server/tarnwick_service/service_config.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreatEvery = 400; // one row in this many is one of Google's test pages
constexpr char kLookupKey[] = "bench-lookup-key";

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The rows of the run: ordinary addresses of varied length, with Google's test
// pages spread among them. `expectedThreats` receives the rows per verdict file.
std::vector<std::string> MakeUrls(int count, std::map<std::string, int>& expectedThreats) {
    static const char* const kTestPages[][2] = {
        {"http://testsafebrowsing.appspot.com/s/malware.html", "MALWARE.txt"},
        {"http://testsafebrowsing.appspot.com/s/phishing.html", "SOCIAL_ENGINEERING.txt"},
        {"http://testsafebrowsing.appspot.com/s/unwanted.html", "UNWANTED_SOFTWARE.txt"},
    };
    static const char* const kPaths[] = {"", "index.html", "news/2024/03/article-",
                                         "shop?item=", "blog/posts/how-to-choose-a-good-"};
    std::vector<std::string> urls;
    urls.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % kThreatEvery == kThreatEvery - 1) {
            const auto& page = kTestPages[(i / kThreatEvery) % 3];
            urls.emplace_back(page[0]);
            ++expectedThreats[page[1]];
            continue;
        }
        std::string url = (i % 3 == 0 ? "https://www.site" : "http://shop") + std::to_string(i) +
                          ".example.com/" + kPaths[i % 5];
        if (i % 5 >= 2) {
            url += std::to_string(i * 7919 % 100000);
        }
        urls.push_back(std::move(url));
    }
    return urls;
}

struct ResultCount {
    int lines = 0;
    int threatLines = 0;
    std::map<std::string, int> perFile;
};

// Counts the "\r\n"-ended lines of every file in the run's result folder.
ResultCount CountResultLines(const std::string& folder) {
    ResultCount count;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') {
                ++lines;
            }
        }
        const std::string name = entry.path().filename().string();
        count.perFile[name] = lines;
        count.lines += lines;
        if (name != "good.txt") {
            count.threatLines += lines;
        }
    }
    return count;
}

struct CheckRun {
    bool finished = false;
    double seconds = 0;
    std::string summary; // the counters pane at the end
    ResultCount results;
    int requests = 0; // lookup requests the stand-in received
};

// One point of the sweep.
struct Point {
    SafeBrowsingApi api = SafeBrowsingApi::V4;
    std::chrono::milliseconds latency{0}; // the stand-in's delay before every lookup answer
    int workers = 1;                      // K: check threads, and threads of the bare loop
    bool shareSessions = true;            // InternetOptions::shareSessions of the run
};

std::unique_ptr<LookupStandin> StartStandin(const BenchPki& pki,
                                            std::chrono::milliseconds latency) {
    StandinOptions options;
    options.certFile = pki.certFile;
    options.keyFile = pki.keyFile;
    options.apiKey = kLookupKey;
    options.latency = latency;
    auto standin = std::make_unique<LookupStandin>(options);
    if (!standin->Start()) {
        std::fprintf(stderr, "lookup stand-in: %s\n", standin->StartError().c_str());
        return nullptr;
    }
    return standin;
}

// Stamps, on the worker thread, the moment the run reports its end.
class EndWatch final : public StateObserver {
public:
    void StateChanged() override {}
    void StatusTextSet(Pane pane, const std::string& text) override {
        if (pane == Pane::State && (text == "Finished" || text.starts_with("Stopped"))) {
            m_endTicks = Clock::now().time_since_epoch().count();
            m_ended = true;
        }
    }
    bool Ended() const { return m_ended.load(); }
    Clock::time_point EndTime() const {
        return Clock::time_point(Clock::duration(m_endTicks.load()));
    }

private:
    std::atomic<bool> m_ended{false};
    std::atomic<Clock::rep> m_endTicks{0};
};

// One whole check run through the shared state, timed from Start until the
// worker sets "Finished" (or "Stopped").
CheckRun RunCheck(const BenchPki& pki, const Point& point, const std::vector<std::string>& urls,
                  const std::string& resultBase, std::chrono::seconds limit) {
    CheckRun run;
    const auto standin = StartStandin(pki, point.latency);
    if (!standin) {
        return run;
    }
    Settings settings;
    settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(standin->Port());
    settings.resultBaseFolder = resultBase + "/";
    AppState state(settings);
    LookupSetup setup;
    setup.m_strRequestFormat = DefaultRequestFormat();
    setup.m_strLookupKey = kLookupKey;
    setup.m_nCheckThreads = point.workers;
    setup.m_eLookupApi = point.api;
    state.SetLookupSetup(setup);
    for (int row = 0; row < static_cast<int>(urls.size()); ++row) {
        state.AddRow(row, urls[row]);
    }
    EndWatch watch;
    state.SetObserver(&watch);

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + limit;
    OnStart(state);
    while (!watch.Ended() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!watch.Ended()) {
        std::fprintf(stderr, "the run did not end within %lld s; stopping it\n",
                     static_cast<long long>(limit.count()));
        OnStop(state);
    }
    if (!state.WaitForThreads(std::chrono::seconds(60))) {
        std::fprintf(stderr, "the worker did not end; giving up\n");
        std::fflush(stderr);
        std::_Exit(1); // the state must not be destroyed under a live worker
    }
    state.SetObserver(nullptr);
    run.finished = watch.Ended() && state.StatusText(Pane::State) == "Finished";
    run.seconds = Seconds(watch.EndTime() - start);
    run.summary = state.StatusText(Pane::Summary);
    run.results = CountResultLines(state.ResultFolder());
    run.requests = standin->RequestCount();
    return run;
}

size_t AppendToString(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

struct BareLoop {
    bool ok = false;
    double seconds = 0;
    int matches = 0;
};

// One lookup of the bare loop, prepared before the clock starts.
struct BareCall {
    std::string url;
    std::string body; // empty: a v5 GET
};

// The requests of a run, batched as the engine batches them: 500 URLs in a v4
// POST body, or 50 URLs (and at most the v5 query limit) in a v5 GET.
std::vector<BareCall> MakeCalls(SafeBrowsingApi api, const std::string& host,
                                const std::vector<std::string>& urls) {
    std::vector<BareCall> calls;
    const std::string& format = DefaultRequestFormat();
    std::vector<std::string> batch;
    std::size_t cost = 0;
    const auto flush = [&] {
        if (batch.empty()) {
            return;
        }
        if (api == SafeBrowsingApi::V5) {
            calls.push_back({"https://" + host + V5SearchPath(batch, kLookupKey), ""});
        } else {
            calls.push_back({LookupUrl(host, kLookupKey), ExpandLookupBody(format, batch)});
        }
        batch.clear();
        cost = 0;
    };
    for (const std::string& url : urls) {
        if (api == SafeBrowsingApi::V5) {
            const std::size_t urlCost = V5QueryCost(url);
            if (static_cast<int>(batch.size()) == kV5MaxUrls ||
                (!batch.empty() && cost + urlCost > kV5MaxQueryBytes)) {
                flush();
            }
            cost += urlCost;
        } else if (static_cast<int>(batch.size()) == kBatchSize) {
            flush();
        }
        batch.push_back(url);
    }
    flush();
    return calls;
}

// The same requests as the run, sent with plain libcurl from `workers` threads
// that take the next request from a shared counter: a new easy handle and
// connection for each, HTTP/1.0, verifying the server with the CA file.
BareLoop RunBareLoop(const BenchPki& pki, const Point& point,
                     const std::vector<std::string>& urls) {
    BareLoop bare;
    const auto standin = StartStandin(pki, point.latency);
    if (!standin) {
        return bare;
    }
    const std::vector<BareCall> calls =
        MakeCalls(point.api, "127.0.0.1:" + std::to_string(standin->Port()), urls);
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
    // A v4 answer names each match's "threatType"; a v5 answer gives each matching "url".
    const std::string matchKey = point.api == SafeBrowsingApi::V5 ? "\"url\"" : "\"threatType\"";

    std::atomic<std::size_t> next{0};
    std::atomic<int> matches{0};
    std::atomic<bool> ok{true};
    const auto work = [&] {
        for (std::size_t i = next++; i < calls.size(); i = next++) {
            const BareCall& call = calls[i];
            const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                           &curl_easy_cleanup);
            std::string answer;
            curl_easy_setopt(curl.get(), CURLOPT_URL, call.url.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION,
                             static_cast<long>(CURL_HTTP_VERSION_1_0));
            curl_easy_setopt(curl.get(), CURLOPT_CAINFO, pki.caFile.c_str());
            if (!call.body.empty()) {
                curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
                curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, call.body.data());
                curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(call.body.size()));
            }
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &AppendToString);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
            long status = 0;
            if (curl_easy_perform(curl.get()) != CURLE_OK ||
                curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                status != 200) {
                ok = false;
            }
            int found = 0;
            for (std::size_t at = answer.find(matchKey); at != std::string::npos;
                 at = answer.find(matchKey, at + 1)) {
                ++found;
            }
            matches += found;
        }
    };
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < point.workers; ++t) {
        threads.emplace_back(work);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    bare.seconds = Seconds(Clock::now() - start);
    bare.ok = ok.load();
    bare.matches = matches.load();
    return bare;
}

struct Expected {
    int urls = 0;
    int requests = 0;
    int threats = 0;
    std::map<std::string, int> perFile;
};

// Prints what a broken run produced; false when it is not a whole, correct run.
bool CheckRunValid(const std::string& name, const CheckRun& run, const Expected& expected) {
    bool ok = run.finished && run.results.lines == expected.urls &&
              run.results.threatLines == expected.threats && run.requests == expected.requests;
    for (const auto& [file, lines] : expected.perFile) {
        const auto it = run.results.perFile.find(file);
        ok = ok && it != run.results.perFile.end() && it->second == lines;
    }
    if (!ok) {
        std::printf("  %s: BROKEN RUN, figures not valid: %s; counters \"%s\"; %d lookup "
                    "requests (expected %d); result lines %d (expected %d), threat lines %d "
                    "(expected %d)\n",
                    name.c_str(), run.finished ? "finished" : "did not finish", run.summary.c_str(),
                    run.requests, expected.requests, run.results.lines, expected.urls,
                    run.results.threatLines, expected.threats);
    }
    return ok;
}

// Median, minimum and maximum of a point's repeats.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

std::string Format(const Spread& s, const char* format) {
    char text[96];
    char number[32];
    std::snprintf(text, sizeof text, format, s.median);
    std::string out = text;
    std::snprintf(number, sizeof number, format, s.min);
    out += " (";
    out += number;
    std::snprintf(number, sizeof number, format, s.max);
    out += "-";
    out += number;
    out += ")";
    return out;
}

struct Options {
    std::vector<Point> points;
    int urls = 20000;
    int repeat = 1;
    bool localLists = false;   // --api v5-local: the local list benchmark instead
    bool webRiskLocal = false; // --api webrisk-local: it against v5-local
    bool urlsGiven = false;
    bool repeatGiven = false;
    int v4Runs = 3;         // --v4-runs: v4 runs beside the local list benchmark
    bool fiveLists = false; // --lists 5x1m: five lists of a million prefixes each
};

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ',')) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

const char kUsage[] =
    "usage: tarnwick-check-bench [--latency MS[,MS...]] [--workers K[,K...]]\n"
    "                            [--api v4|v5|both] [--share on|off|both]\n"
    "                            [--urls N] [--repeat N]\n"
    "       tarnwick-check-bench --api v5-local [--urls N] [--repeat N] [--v4-runs N]\n"
    "                            [--lists 1m|5x1m]\n"
    "       tarnwick-check-bench --api webrisk-local [--urls N] [--repeat N]\n"
    "The second form checks --urls URLs (default 1000000) in the v5 local list mode\n"
    "against a million listed prefixes in three lists (--lists 5x1m: five lists of a\n"
    "million each), --repeat times (default 5), beside --v4-runs\n"
    "v4 runs (default 3) with 4 workers at 100 ms latency and a bare hashing loop over\n"
    "the same URLs. The third checks the same URLs in the webrisk-local and v5-local\n"
    "modes, --repeat times each, in turn, and counts webrisk-local's calls.\n"
    "Without --latency, --workers, --api or --share it runs the default sweep: v4 at\n"
    "0, 50, 100 and 200 ms with K = 1, 2, 4 and 8; v5 beside v4 at 100 ms with K = 1\n"
    "and 4; shared TLS sessions off beside on at 0 ms with K = 1 and 4. Given any of\n"
    "them, it runs every combination of the given values (defaults: 100 ms, K = 4, v4,\n"
    "sessions shared). --urls defaults to 20000, --repeat to 1; figures are the median\n"
    "(min-max) of the repeats.\n";

// The points to run; false (with the usage printed) on a bad command line.
bool ParseOptions(const QStringList& args, Options& options) {
    std::vector<int> latencies, workers;
    std::vector<SafeBrowsingApi> apis;
    std::vector<bool> shares;
    bool chosen = false;
    for (int i = 1; i < args.size(); ++i) {
        const std::string flag = args[i].toStdString();
        if (flag == "--help" || i + 1 >= args.size()) {
            std::fputs(kUsage, stderr);
            return false;
        }
        const std::string value = args[++i].toStdString();
        try {
            if (flag == "--latency" || flag == "--workers") {
                std::vector<int>& into = flag == "--latency" ? latencies : workers;
                for (const std::string& part : SplitList(value)) {
                    into.push_back(std::stoi(part));
                }
                chosen = true;
            } else if (flag == "--api" && value == "v5-local") {
                options.localLists = true;
            } else if (flag == "--api" && value == "webrisk-local") {
                options.localLists = true;
                options.webRiskLocal = true;
            } else if (flag == "--api" && (value == "v4" || value == "v5" || value == "both")) {
                if (value != "v5") {
                    apis.push_back(SafeBrowsingApi::V4);
                }
                if (value != "v4") {
                    apis.push_back(SafeBrowsingApi::V5);
                }
                chosen = true;
            } else if (flag == "--share" && (value == "on" || value == "off" || value == "both")) {
                if (value != "off") {
                    shares.push_back(true);
                }
                if (value != "on") {
                    shares.push_back(false);
                }
                chosen = true;
            } else if (flag == "--urls") {
                options.urls = std::stoi(value);
                options.urlsGiven = true;
            } else if (flag == "--lists" && (value == "1m" || value == "5x1m")) {
                options.fiveLists = value == "5x1m";
            } else if (flag == "--v4-runs") {
                options.v4Runs = std::stoi(value);
            } else if (flag == "--repeat") {
                options.repeat = std::stoi(value);
                options.repeatGiven = true;
            } else {
                std::fputs(kUsage, stderr);
                return false;
            }
        } catch (const std::exception&) {
            std::fputs(kUsage, stderr);
            return false;
        }
    }
    const bool badNumber =
        options.urls < 1 || options.repeat < 1 ||
        std::any_of(latencies.begin(), latencies.end(), [](int v) { return v < 0; }) ||
        std::any_of(workers.begin(), workers.end(), [](int v) { return v < 1 || v > 64; });
    if (badNumber) {
        std::fputs(kUsage, stderr);
        return false;
    }
    using std::chrono::milliseconds;
    if (!chosen) {
        for (const int latency : {0, 50, 100, 200}) {
            for (const int k : {1, 2, 4, 8}) {
                options.points.push_back({SafeBrowsingApi::V4, milliseconds(latency), k, true});
            }
        }
        for (const int k : {1, 4}) {
            options.points.push_back({SafeBrowsingApi::V5, milliseconds(100), k, true});
        }
        for (const int k : {1, 4}) {
            options.points.push_back({SafeBrowsingApi::V4, milliseconds(0), k, false});
        }
        return true;
    }
    if (latencies.empty()) {
        latencies.push_back(100);
    }
    if (workers.empty()) {
        workers.push_back(4);
    }
    if (apis.empty()) {
        apis.push_back(SafeBrowsingApi::V4);
    }
    if (shares.empty()) {
        shares.push_back(true);
    }
    for (const SafeBrowsingApi api : apis) {
        for (const bool share : shares) {
            for (const int latency : latencies) {
                for (const int k : workers) {
                    options.points.push_back({api, milliseconds(latency), k, share});
                }
            }
        }
    }
    return true;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

int Main(const Options& options) {
    if (!InitNetworkLayer()) {
        std::fprintf(stderr, "network initialisation failed\n");
        return 1;
    }
    QTemporaryDir work(QDir::tempPath() + "/tarnwick-check-bench-XXXXXX");
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string workPath = work.path().toStdString();
    std::string pkiError;
    const std::optional<BenchPki> pki = MakeBenchPki(workPath, pkiError);
    if (!pki) {
        std::fprintf(stderr, "cannot make the test certificates: %s\n", pkiError.c_str());
        return 1;
    }
    if (options.localLists) {
        InternetOptions internet;
        internet.extraCaFile = pki->caFile;
        OpenDefaultInternetHandle(internet);
        LocalListBenchOptions local;
        if (options.urlsGiven) {
            local.urls = options.urls;
        }
        if (options.repeatGiven) {
            local.repeat = options.repeat;
        }
        local.v4Runs = options.v4Runs;
        local.fiveLists = options.fiveLists;
        return options.webRiskLocal ? RunWebRiskLocalBench(*pki, local)
                                    : RunLocalListBench(*pki, local);
    }

    Expected expected;
    expected.urls = options.urls;
    const std::vector<std::string> urls = MakeUrls(options.urls, expected.perFile);
    for (const auto& [file, lines] : expected.perFile) {
        expected.threats += lines;
    }
    expected.perFile["good.txt"] = options.urls - expected.threats;

    std::printf("Check run: %d URLs, HTTPS on loopback, %d repeat(s) a point, figures are "
                "median (min-max)\nload average before: %s\n\n",
                options.urls, options.repeat, LoadAverage().c_str());
    std::printf("%-3s %5s %2s %5s %5s | %-26s %8s | %-26s %-22s | %7s %-22s | %s\n", "api", "lat",
                "K", "share", "reqs", "check run s", "URLs/s", "bare loop s", "run / bare",
                "floor s", "run / floor", "target");
    std::fflush(stdout);

    bool ok = true;
    int runNumber = 0;
    for (const Point& point : options.points) {
        InternetOptions internet;
        internet.extraCaFile = pki->caFile;
        internet.shareSessions = point.shareSessions;
        OpenDefaultInternetHandle(internet);

        Expected forPoint = expected;
        forPoint.requests = static_cast<int>(MakeCalls(point.api, "h", urls).size());
        const double floor = std::chrono::duration<double>(point.latency).count() *
                             forPoint.requests / point.workers;
        const auto limit = std::chrono::seconds(60 + static_cast<int>(3 * floor));
        char name[160];
        std::snprintf(name, sizeof name, "%s %lld ms K=%d sessions %s", ApiName(point.api),
                      static_cast<long long>(point.latency.count()), point.workers,
                      point.shareSessions ? "shared" : "not shared");

        std::vector<double> runs, bares, toBare, toFloor;
        bool pointOk = true;
        for (int r = 0; r < options.repeat; ++r) {
            const std::string folder = workPath + "/run" + std::to_string(runNumber++);
            std::filesystem::create_directories(folder);
            const CheckRun run = RunCheck(*pki, point, urls, folder, limit);
            pointOk = CheckRunValid(name, run, forPoint) && pointOk;
            std::filesystem::remove_all(folder);
            const BareLoop bare = RunBareLoop(*pki, point, urls);
            if (!bare.ok || bare.matches != expected.threats) {
                std::printf("  %s: bare loop BROKEN (%s, %d matches, expected %d)\n", name,
                            bare.ok ? "all answers 200" : "a request failed", bare.matches,
                            expected.threats);
                pointOk = false;
            }
            runs.push_back(run.seconds);
            bares.push_back(bare.seconds);
            toBare.push_back(run.seconds / bare.seconds);
            if (floor > 0) {
                toFloor.push_back(run.seconds / floor);
            }
        }
        ok = ok && pointOk;

        const Spread run = SpreadOf(runs);
        const Spread ratioBare = SpreadOf(toBare);
        const Spread ratioFloor = SpreadOf(toFloor);
        std::string target;
        if (!pointOk) {
            target = "BROKEN";
        } else if (point.api == SafeBrowsingApi::V4 && point.shareSessions &&
                   point.latency.count() == 100 && point.workers == 4) {
            target = std::string("run / floor <= 1.15: ") +
                     (ratioFloor.median <= 1.15 ? "met" : "MISSED");
        } else if (point.shareSessions && point.latency.count() == 0) {
            // One and four workers are held to 1.2; other counts keep the older 1.5.
            const double most = point.workers == 1 || point.workers == 4 ? 1.2 : 1.5;
            char bound[48];
            std::snprintf(bound, sizeof bound, "run / bare <= %.1f: ", most);
            target = std::string(bound) + (ratioBare.median <= most ? "met" : "MISSED");
        }
        std::printf("%-3s %5lld %2d %5s %5d | %-26s %8.0f | %-26s %-22s | %7.3f %-22s | %s\n",
                    ApiName(point.api), static_cast<long long>(point.latency.count()),
                    point.workers, point.shareSessions ? "on" : "off", forPoint.requests,
                    Format(run, "%.3f").c_str(), options.urls / run.median,
                    Format(SpreadOf(bares), "%.3f").c_str(), Format(ratioBare, "%.2f").c_str(),
                    floor, floor > 0 ? Format(ratioFloor, "%.3f").c_str() : "-", target.c_str());
        std::fflush(stdout);
    }
    std::printf("\nload average after: %s\n", LoadAverage().c_str());
    if (!ok) {
        std::printf("\nA run was broken: its figures do not measure a working check.\n");
        return 1;
    }
    return 0;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tarnwick::bench::Options options;
    if (!tarnwick::bench::ParseOptions(QCoreApplication::arguments(), options)) {
        return 2;
    }
    return tarnwick::bench::Main(options);
}
