// Check-run benchmark: 100,000 URLs checked by the real window state and run
// control against an in-process lookup stand-in over HTTPS on loopback, once
// without latency and once with 200 ms a request, compared with a bare libcurl
// loop that sends the same 200 requests. The run's result files are counted,
// so that a broken run is reported as broken instead of being measured.
#include "app/window/brindlemark_dlg.h"
#include "bench_pki.h"
#include "check/lookup_request.h"
#include "check/run_control.h"
#include "net/http_request.h"
#include "server/lookup_standin/lookup_standin.h"
#include "server/tarnwick_service/service_config.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUrlCount = 100000;
constexpr int kThreatEvery = 400; // one row in this many is one of Google's test pages
constexpr int kRequestCount = kUrlCount / kBatchSize;
constexpr std::chrono::milliseconds kSlowLatency{200};
constexpr char kLookupKey[] = "bench-lookup-key";

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The rows of the run: ordinary addresses of varied length, with Google's test
// pages spread among them. `expectedThreats` receives the rows per verdict file.
std::vector<std::string> MakeUrls(std::map<std::string, int>& expectedThreats) {
    static const char* const kTestPages[][2] = {
        {"http://testsafebrowsing.appspot.com/s/malware.html", "MALWARE.txt"},
        {"http://testsafebrowsing.appspot.com/s/phishing.html", "SOCIAL_ENGINEERING.txt"},
        {"http://testsafebrowsing.appspot.com/s/unwanted.html", "UNWANTED_SOFTWARE.txt"},
    };
    static const char* const kPaths[] = {"", "index.html", "news/2024/03/article-",
                                         "shop?item=", "blog/posts/how-to-choose-a-good-"};
    std::vector<std::string> urls;
    urls.reserve(kUrlCount);
    for (int i = 0; i < kUrlCount; ++i) {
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

// One whole check run through the window state, timed from Start until the
// worker sets "Finished" (or "Stopped"), while the UI thread runs its event loop.
CheckRun RunCheck(const BenchPki& pki, std::chrono::milliseconds latency,
                  const std::vector<std::string>& urls, const std::string& resultBase,
                  std::chrono::seconds limit) {
    CheckRun run;
    const auto standin = StartStandin(pki, latency);
    if (!standin) {
        return run;
    }
    Settings settings;
    settings.safeBrowsingHost = "127.0.0.1:" + std::to_string(standin->Port());
    settings.resultBaseFolder = resultBase + "/";
    CBrindlemarkDlg dlg(settings);
    dlg.m_strRequestFormat = DefaultRequestFormat();
    dlg.m_strLookupKey = kLookupKey;
    for (int row = 0; row < static_cast<int>(urls.size()); ++row) {
        dlg.AddRow(row, urls[row]);
    }

    // Stamped on the worker thread the moment it reports the end of the run.
    std::atomic<bool> ended{false};
    std::atomic<Clock::rep> endTicks{0};
    QObject::connect(
        &dlg, &CBrindlemarkDlg::statusTextSet, &dlg,
        [&](int pane, const QByteArray& text) {
            if (pane == 0 && (text == "Finished" || text == "Stopped")) {
                endTicks = Clock::now().time_since_epoch().count();
                ended = true;
            }
        },
        Qt::DirectConnection);

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + limit;
    OnStart(dlg);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ended.load() || Clock::now() > deadline) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();

    if (!ended.load()) {
        std::fprintf(stderr, "the run did not end within %lld s; stopping it\n",
                     static_cast<long long>(limit.count()));
        OnStop(dlg);
    }
    if (!dlg.WaitForThreads(std::chrono::seconds(60))) {
        std::fprintf(stderr, "the worker did not end; giving up\n");
        std::fflush(stderr);
        std::_Exit(1); // the window must not be destroyed under a live worker
    }
    run.finished = ended.load() && dlg.StatusText(0) == "Finished";
    run.seconds = Seconds(Clock::time_point(Clock::duration(endTicks.load())) - start);
    run.summary = dlg.StatusText(2);
    run.results = CountResultLines(dlg.m_strResultFolder);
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

// The system's CA bundle followed by the bench CA, in memory: the trust that
// the program's request context builds from an extra CA file. "" if unreadable.
std::string SystemBundleWithCa(const BenchPki& pki) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(),
                                                                    &curl_easy_cleanup);
    char* systemBundle = nullptr;
    if (!probe || curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &systemBundle) != CURLE_OK ||
        systemBundle == nullptr) {
        return {};
    }
    std::ifstream system(systemBundle, std::ios::binary), ca(pki.caFile, std::ios::binary);
    std::ostringstream text;
    text << system.rdbuf() << '\n' << ca.rdbuf();
    return system && ca ? text.str() : std::string();
}

// The same requests as the run, sent one after another with plain libcurl: a
// new easy handle and connection for each, HTTP/1.0, verifying the server.
// Trust is the CA file alone, or, given `trustBundle`, that PEM text in memory.
BareLoop RunBareLoop(const BenchPki& pki, const std::vector<std::string>& urls,
                     const std::string& format, const std::string* trustBundle = nullptr) {
    BareLoop bare;
    const auto standin = StartStandin(pki, std::chrono::milliseconds(0));
    if (!standin) {
        return bare;
    }
    std::vector<std::string> bodies;
    for (size_t first = 0; first < urls.size(); first += kBatchSize) {
        const auto end =
            urls.begin() + static_cast<std::ptrdiff_t>(std::min(urls.size(), first + kBatchSize));
        bodies.push_back(ExpandLookupBody(
            format,
            std::vector<std::string>(urls.begin() + static_cast<std::ptrdiff_t>(first), end)));
    }
    const std::string url = LookupUrl("127.0.0.1:" + std::to_string(standin->Port()), kLookupKey);
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);

    bare.ok = true;
    const Clock::time_point start = Clock::now();
    for (const std::string& body : bodies) {
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                       &curl_easy_cleanup);
        std::string answer;
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION,
                         static_cast<long>(CURL_HTTP_VERSION_1_0));
        if (trustBundle != nullptr) {
            curl_blob blob{const_cast<char*>(trustBundle->data()), trustBundle->size(),
                           CURL_BLOB_NOCOPY};
            curl_easy_setopt(curl.get(), CURLOPT_CAINFO_BLOB, &blob);
        } else {
            curl_easy_setopt(curl.get(), CURLOPT_CAINFO, pki.caFile.c_str());
        }
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &AppendToString);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
        long status = 0;
        if (curl_easy_perform(curl.get()) != CURLE_OK ||
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != 200) {
            bare.ok = false;
        }
        for (size_t at = answer.find("\"threatType\""); at != std::string::npos;
             at = answer.find("\"threatType\"", at + 1)) {
            ++bare.matches;
        }
    }
    bare.seconds = Seconds(Clock::now() - start);
    return bare;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// Prints what a run produced; false when it is not a whole, correct run.
bool ReportRun(const char* name, const CheckRun& run, int expectedThreats,
               const std::map<std::string, int>& expectedPerFile) {
    bool ok = run.finished && run.results.lines == kUrlCount &&
              run.results.threatLines == expectedThreats && run.requests == kRequestCount;
    for (const auto& [file, lines] : expectedPerFile) {
        const auto it = run.results.perFile.find(file);
        ok = ok && it != run.results.perFile.end() && it->second == lines;
    }
    std::printf("  %s: %s; counters \"%s\"; %d lookup requests; result lines %d (expected %d), "
                "threat lines %d (expected %d)\n",
                name, run.finished ? "finished" : "DID NOT FINISH", run.summary.c_str(),
                run.requests, run.results.lines, kUrlCount, run.results.threatLines,
                expectedThreats);
    if (!ok) {
        std::printf("  %s: BROKEN RUN, figures not valid\n", name);
    }
    return ok;
}

int Main() {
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
    InternetOptions options;
    options.extraCaFile = pki->caFile;
    OpenDefaultInternetHandle(options);

    std::map<std::string, int> expectedPerFile;
    const std::vector<std::string> urls = MakeUrls(expectedPerFile);
    int expectedThreats = 0;
    for (const auto& [file, lines] : expectedPerFile) {
        expectedThreats += lines;
    }
    expectedPerFile["good.txt"] = kUrlCount - expectedThreats;
    const std::string& format = DefaultRequestFormat();

    std::printf("Check run: %d URLs in %d lookup requests of %d, HTTPS on loopback\n", kUrlCount,
                kRequestCount, kBatchSize);
    std::fflush(stdout);
    std::filesystem::create_directories(workPath + "/run0");
    std::filesystem::create_directories(workPath + "/run200");
    const CheckRun fast = RunCheck(*pki, std::chrono::milliseconds(0), urls, workPath + "/run0",
                                   std::chrono::seconds(300));
    bool ok = ReportRun("run at 0 ms", fast, expectedThreats, expectedPerFile);
    const BareLoop bare = RunBareLoop(*pki, urls, format);
    // A second reference, to show what the trust set-up costs: the same loop
    // trusting the system bundle plus the CA, as the program's context does.
    const std::string bundle = SystemBundleWithCa(*pki);
    const std::optional<BareLoop> bareBundle =
        bundle.empty() ? std::nullopt
                       : std::optional<BareLoop>(RunBareLoop(*pki, urls, format, &bundle));
    std::vector<const BareLoop*> loops{&bare};
    if (bareBundle) {
        loops.push_back(&*bareBundle);
    }
    for (const BareLoop* loop : loops) {
        if (!loop->ok || loop->matches != expectedThreats) {
            std::printf("  bare loop: BROKEN (%s, %d matches, expected %d)\n",
                        loop->ok ? "all 200 OK" : "a request failed", loop->matches,
                        expectedThreats);
            ok = false;
        }
    }
    std::fflush(stdout);
    const CheckRun slow =
        RunCheck(*pki, kSlowLatency, urls, workPath + "/run200", std::chrono::seconds(600));
    ok = ReportRun("run at 200 ms", slow, expectedThreats, expectedPerFile) && ok;

    const double fastRatio = fast.seconds / bare.seconds;
    const double floor = Seconds(kRequestCount * kSlowLatency);
    const double slowRatio = slow.seconds / floor;
    std::printf("\n%-40s %10s %12s %s\n", "measure", "figure", "target", "");
    std::printf("%-40s %9.3fs %12s\n", "check run, 0 ms latency", fast.seconds, "");
    std::printf("%-40s %10.0f %12s\n", "  URLs per second", kUrlCount / fast.seconds, "");
    std::printf("%-40s %9.3fs %12s\n", "bare libcurl loop, same 200 requests", bare.seconds, "");
    std::printf("%-40s %10.2f %12s %s\n", "ratio run / bare loop", fastRatio, "<= 1.50",
                Verdict(fastRatio <= 1.5));
    if (bareBundle) {
        std::printf("%-40s %9.3fs\n", "  bare loop trusting system CAs + CA", bareBundle->seconds);
    } else {
        std::printf("%-40s %10s\n", "  bare loop trusting system CAs + CA", "n/a");
    }
    std::printf("%-40s %9.3fs %12s\n", "check run, 200 ms latency", slow.seconds, "");
    std::printf("%-40s %10.0f %12s\n", "  URLs per second", kUrlCount / slow.seconds, "");
    std::printf("%-40s %10.4f %12s %s\n", "ratio to 200 x 200 ms (40 s)", slowRatio, "<= 1.03",
                Verdict(slowRatio <= 1.03));
    if (!ok) {
        std::printf("\nA run was broken: the figures above do not measure a working check.\n");
        return 1;
    }
    return 0;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    // Headless: the window object exists but is never shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return tarnwick::bench::Main();
}
