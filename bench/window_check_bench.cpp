// Window check benchmark: a shown window (offscreen platform) loads a URL file
// and checks it through the v4 lookup of a lookup-standin that runs on its own,
// with the window's event loop, list model and status panes live throughout, as
// a user's Start would. The time is from Start until the UI thread sees the run's
// "Finished"; the result files are counted so that a broken run is not measured.
//
//   tarnwick-window-bench --host 127.0.0.1:PORT --ca CA.pem --key-file KEY
//                         --urls FILE [--workers 4] [--results DIR]
//
// Prints "window-check-seconds S rows R good G threats T" (G and T: lines of the
// result files, one a distinct URL) and exits non-zero on a run that did not finish.
// bench/window_vs_npm.sh runs it beside Google's Node client on one stand-in.
#include "app/window/brindlemark_dlg.h"
#include "check/run_control.h"
#include "core/app_state.h"
#include "net/http_request.h"
#include "server/tarnwick_service/service_config.h"
#include "urllist/url_file_loader.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host;
    std::string caFile;
    std::string keyFile;
    std::string urlFile;
    std::string results;
    int workers = 4;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--host") {
            options.host = value;
        } else if (flag == "--ca") {
            options.caFile = value;
        } else if (flag == "--key-file") {
            options.keyFile = value;
        } else if (flag == "--urls") {
            options.urlFile = value;
        } else if (flag == "--results") {
            options.results = value;
        } else if (flag == "--workers") {
            options.workers = std::atoi(value.c_str());
        } else {
            return false;
        }
    }
    return argc % 2 == 1 && !options.host.empty() && !options.caFile.empty() &&
           !options.keyFile.empty() && !options.urlFile.empty() && options.workers >= 1 &&
           options.workers <= 64;
}

// Counts the "\r\n"-ended lines of the result folder's files: all of them, and
// those outside good.txt.
void CountResultLines(const std::string& folder, int& good, int& threats) {
    good = threats = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            lines += !line.empty() && line.back() == '\r' ? 1 : 0;
        }
        (entry.path().filename() == "good.txt" ? good : threats) += lines;
    }
}

// Runs the event loop, checking `done` every millisecond, until it holds or
// `limit` passes; true when it held.
template <typename Done> bool SpinUntil(Done done, std::chrono::seconds limit) {
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    bool held = false;
    const Clock::time_point deadline = Clock::now() + limit;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        held = done();
        if (held || Clock::now() > deadline) {
            loop.quit();
        }
    });
    ticker.start();
    loop.exec();
    return held;
}

int Run(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs("usage: tarnwick-window-bench --host ADDR:PORT --ca CA.pem --key-file KEY "
                   "--urls FILE [--workers K] [--results DIR]\n",
                   stderr);
        return 2;
    }
    std::string key;
    {
        std::ifstream in(options.keyFile);
        std::getline(in, key);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (!InitNetworkLayer()) {
        std::fputs("network initialisation failed\n", stderr);
        return 1;
    }
    QTemporaryDir scratch(QDir::tempPath() + "/tarnwick-window-bench-XXXXXX");
    const std::string resultBase =
        options.results.empty() ? scratch.path().toStdString() : options.results;

    InternetOptions internet;
    internet.extraCaFile = options.caFile;
    OpenDefaultInternetHandle(internet);

    Settings settings;
    settings.safeBrowsingHost = options.host;
    settings.resultBaseFolder = resultBase + "/";
    CBrindlemarkDlg dlg(settings);
    dlg.OnInitDialog();
    dlg.show();
    AppState& state = dlg.State();

    // The list is loaded as the Load button loads it, and is not timed.
    if (!StartLoadingUrlFile(state, options.urlFile) ||
        !SpinUntil([&] { return state.WaitForThreads(std::chrono::milliseconds(0)); },
                   std::chrono::seconds(120))) {
        std::fprintf(stderr, "the URL file did not load: %s\n",
                     state.StatusText(Pane::State).c_str());
        return 1;
    }
    const int rows = state.GetRowCount();

    LookupSetup setup;
    setup.m_strRequestFormat = DefaultRequestFormat();
    setup.m_strLookupKey = key;
    setup.m_nCheckThreads = options.workers;
    setup.m_eLookupApi = SafeBrowsingApi::V4;
    state.SetLookupSetup(setup);

    const Clock::time_point start = Clock::now();
    const std::string refusal = OnStart(state);
    if (!refusal.empty()) {
        std::fprintf(stderr, "the run did not start: %s\n", refusal.c_str());
        return 1;
    }
    const auto ended = [&] {
        const std::string text = state.StatusText(Pane::State);
        return text == "Finished" || text.starts_with("Stopped");
    };
    const bool endedInTime = SpinUntil(ended, std::chrono::seconds(300));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!endedInTime) {
        OnStop(state);
    }
    if (!state.WaitForThreads(std::chrono::seconds(60))) {
        std::fputs("the workers did not end; giving up\n", stderr);
        std::fflush(stderr);
        std::_Exit(1); // the window must not be destroyed under a live worker
    }
    int good = 0;
    int threats = 0;
    CountResultLines(state.ResultFolder(), good, threats);
    const bool finished = state.StatusText(Pane::State) == "Finished";
    std::printf("window-check-seconds %.3f rows %d good %d threats %d%s\n", seconds, rows, good,
                threats, finished ? "" : " DID NOT FINISH");
    std::fflush(stdout);
    return finished ? 0 : 1;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    return tarnwick::bench::Run(argc, argv);
}
