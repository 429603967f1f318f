// Load benchmark: a file of 1,000,000 URLs loaded into a shown window through
// the real loader thread while the UI thread runs its event loop. Measures the
// time until the list shows every row, the longest gap between ticks of a fast
// timer on the UI thread, the peak memory, and a plain read-trim-filter loop
// over the same file for comparison.
#include "app/window/brindlemark_dlg.h"
#include "urllist/url_file_loader.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUrlCount = 1000000;
constexpr double kTargetSeconds = 2.0;
constexpr double kTargetRatio = 1.5;
constexpr double kTargetStallMs = 50.0;
constexpr double kTargetBytesPerRow = 200.0; // besides the URL's own bytes

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 if unreadable.
long long ProcStatusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::stoll(line.substr(field.size() + 1)) * 1024;
        }
    }
    return -1;
}

// Sets the peak to the current size, so the peak that follows belongs to what
// runs next. False where the kernel does not offer it.
bool ResetPeakMemory() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.close();
    return static_cast<bool>(out);
}

struct UrlFile {
    std::vector<std::string> samples; // every 1000th URL, as the list must show it
    long long urlBytes = 0;           // the URLs' own bytes, without line ends and blanks
};

// Writes kUrlCount URLs of 30 to 80 bytes, with LF and CRLF line ends, blank
// and whitespace-only lines and blanks around some URLs, as exported lists have.
UrlFile WriteUrlFile(const std::string& path) {
    static const char* const kSchemes[] = {"http://", "https://", "http://www.", "https://www."};
    static const char* const kTlds[] = {".com", ".net", ".org", ".de", ".co.uk", ".info"};
    static const char kPathChars[] = "abcdefghijklmnopqrstuvwxyz0123456789-_/";
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> length(30, 80);
    UrlFile file;
    file.samples.reserve(kUrlCount / 1000);
    std::ofstream out(path, std::ios::binary);
    std::string url;
    for (int i = 0; i < kUrlCount; ++i) {
        const size_t target = static_cast<size_t>(length(random));
        url = kSchemes[random() % 4];
        url += "host" + std::to_string(i);
        url += kTlds[random() % 6];
        url += '/';
        while (url.size() < target) {
            url += kPathChars[random() % (sizeof kPathChars - 1)];
        }
        if (i % 1000 == 0) {
            file.samples.push_back(url);
        }
        file.urlBytes += static_cast<long long>(url.size());
        if (i % 97 == 0) {
            out << "\n";
        }
        if (i % 211 == 0) {
            out << " \t \r\n";
        }
        if (i % 13 == 0) {
            out << "  " << url << " \t";
        } else {
            out << url;
        }
        out << (i % 5 == 0 ? "\r\n" : "\n");
    }
    out.close();
    if (!out) {
        file.samples.clear();
    }
    return file;
}

// The comparison: read, trim and filter the same file into a vector with
// nothing but the standard library.
std::vector<std::string> PlainLoad(const std::string& path) {
    std::vector<std::string> urls;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos) {
            continue;
        }
        const size_t last = line.find_last_not_of(" \t\n\v\f\r");
        std::string url = line.substr(first, last - first + 1);
        if (url.find('.') != std::string::npos) {
            urls.push_back(std::move(url));
        }
    }
    return urls;
}

struct WindowLoad {
    bool done = false;
    double seconds = 0;
    double loaderSeconds = 0; // until the loader thread was seen to have ended
    double maxStallMs = 0;
    long long baselineRss = 0;
    long long peak = 0;
    bool peakReset = false;
    int shownRows = 0;
    int storedRows = 0;
    std::string pane0;
    bool samplesMatch = false;
};

WindowLoad LoadThroughWindow(const std::string& path, const UrlFile& file) {
    WindowLoad load;
    CBrindlemarkDlg dlg;
    dlg.show();
    QTableView* view = dlg.ListView();

    // Let the window settle (first layout and paint) before measuring.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();

    malloc_trim(0);
    load.baselineRss = ProcStatusBytes("VmRSS");
    load.peakReset = ResetPeakMemory();

    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    Clock::time_point lastTick;
    Clock::time_point start;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const Clock::time_point now = Clock::now();
        load.maxStallMs = std::max(load.maxStallMs, Milliseconds(now - lastTick));
        lastTick = now;
        const bool loaderEnded = dlg.State().WaitForThreads(std::chrono::milliseconds(0));
        if (loaderEnded && load.loaderSeconds == 0) {
            load.loaderSeconds = Seconds(now - start);
        }
        if (loaderEnded && view->model()->rowCount() == kUrlCount) {
            load.seconds = Seconds(now - start);
            load.done = true;
            loop.quit();
        } else if (now > deadline) {
            loop.quit();
        }
    });

    // As the Load button does once the file is chosen.
    start = lastTick = Clock::now();
    StartLoadingUrlFile(dlg.State(), path);
    ticker.start();
    loop.exec();
    ticker.stop();

    load.peak = ProcStatusBytes("VmHWM");
    if (!dlg.State().WaitForThreads(std::chrono::seconds(60))) {
        std::fprintf(stderr, "the loader did not end; giving up\n");
        std::fflush(stderr);
        std::_Exit(1); // the window must not be destroyed under a live loader
    }
    load.shownRows = view->model()->rowCount();
    load.storedRows = dlg.State().GetRowCount();
    load.pane0 = dlg.State().StatusText(Pane::State);
    load.samplesMatch = load.storedRows == kUrlCount;
    for (size_t i = 0; load.samplesMatch && i < file.samples.size(); ++i) {
        load.samplesMatch = dlg.State().GetRowUrl(static_cast<int>(i * 1000)) == file.samples[i];
    }
    return load;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// Times the plain loop in a child process, so that it starts from a fresh heap
// as a separate little program would, and leaves nothing behind in this one.
// Call only while this process has a single thread. -1 on any failure.
double TimePlainLoopInChild(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const Clock::time_point start = Clock::now();
        const std::vector<std::string> urls = PlainLoad(path);
        double seconds = Seconds(Clock::now() - start);
        if (static_cast<int>(urls.size()) != kUrlCount) {
            seconds = -1;
        }
        const bool sent = write(fds[1], &seconds, sizeof seconds) == sizeof seconds;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    double seconds = -1;
    if (child < 0 || read(fds[0], &seconds, sizeof seconds) != sizeof seconds) {
        seconds = -1;
    }
    close(fds[0]);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    return seconds;
}

int Run(int argc, char** argv) {
    QTemporaryDir work(QDir::tempPath() + "/tarnwick-load-bench-XXXXXX");
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string path = work.path().toStdString() + "/urls.txt";
    const UrlFile file = WriteUrlFile(path);
    if (file.samples.empty()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    const double urlBytesPerRow = static_cast<double>(file.urlBytes) / kUrlCount;

    // The reference first, best of three, before Qt starts any thread.
    double plainSeconds = -1;
    for (int round = 0; round < 3; ++round) {
        const double seconds = TimePlainLoopInChild(path);
        if (seconds < 0) {
            std::fprintf(stderr, "the plain loop failed or did not read %d URLs\n", kUrlCount);
            return 1;
        }
        plainSeconds = round == 0 ? seconds : std::min(plainSeconds, seconds);
    }

    // Headless, but the window is shown so that the view really lays out and paints.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const WindowLoad load = LoadThroughWindow(path, file);
    const bool ok = load.done && load.shownRows == kUrlCount && load.samplesMatch &&
                    load.pane0 == std::to_string(kUrlCount) + " urls loaded.";
    std::printf("Load: %d URLs (%.1f bytes each on average) from a %.1f MB file into a shown "
                "window\n",
                kUrlCount, urlBytesPerRow,
                static_cast<double>(QFileInfo(QString::fromStdString(path)).size()) / 1e6);
    std::printf("  %s; view shows %d rows, store holds %d, pane 0 \"%s\", sampled rows %s\n",
                load.done ? "finished" : "DID NOT FINISH", load.shownRows, load.storedRows,
                load.pane0.c_str(), load.samplesMatch ? "match" : "DO NOT MATCH");
    if (!ok) {
        std::printf("  BROKEN LOAD, figures not valid\n");
        return 1;
    }

    const double ratio = load.seconds / plainSeconds;
    const double extraBytes = static_cast<double>(load.peak - load.baselineRss);
    const double perRow = extraBytes / kUrlCount;
    const double overhead = perRow - urlBytesPerRow;
    std::printf("\n%-44s %12s %14s\n", "measure", "figure", "target");
    std::printf("%-44s %11.3fs %13s  %s\n", "load until the list shows every row", load.seconds,
                "< 2 s", Verdict(load.seconds < kTargetSeconds));
    std::printf("%-44s %11.3fs\n", "  of which the loader thread", load.loaderSeconds);
    std::printf("%-44s %11.3fs\n", "plain read/trim/filter loop (best of 3)", plainSeconds);
    std::printf("%-44s %12.2f %14s  %s\n", "ratio load / plain loop", ratio, "<= 1.5",
                Verdict(ratio <= kTargetRatio));
    std::printf("%-44s %10.1fms %14s  %s\n", "longest UI-thread stall (2 ms timer)",
                load.maxStallMs, "<= 50 ms", Verdict(load.maxStallMs <= kTargetStallMs));
    std::printf("%-44s %10.1fMB\n", "VmRSS before the load", load.baselineRss / 1e6);
    std::printf("%-44s %10.1fMB%s\n", "VmHWM after the load", load.peak / 1e6,
                load.peakReset ? "" : " (peak of the whole process)");
    std::printf("%-44s %12.1f %14s\n", "peak above baseline, bytes a row", perRow, "");
    std::printf("%-44s %12.1f %14s  %s\n", "  of which beyond the URL bytes", overhead, "<= 200",
                Verdict(overhead <= kTargetBytesPerRow));
    return 0;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    return tarnwick::bench::Run(argc, argv);
}
