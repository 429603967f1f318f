// List view benchmark: sorting and filtering a shown window's list of
// 1,000,000 rows, the UI thread's longest stall while check workers write
// verdicts into a sorted, filtered list, and its longest stall while the whole
// list is exported (CSV, then JSON Lines) and the view scrolls through it.
//
// The workers do what a run's workers do to the list: take a batch of 500 rows
// (marking them "checking..."), wait as long as a lookup takes, and commit the
// batch's verdicts (1% threats, 1% failed). The UI thread meanwhile runs its
// event loop with a 1 ms timer; the longest gap between its ticks is the stall.
//
//   tarnwick-list-bench [--rows N] [--workers K] [--latency-ms L] [--seconds S] [--repeat R]
//                       [--export-only]
//
// Defaults: 1,000,000 rows, 8 workers, 50 ms a lookup (80,000 rows/s, several
// times a real run's pace), 8 s per stall measurement, 3 repeats. Figures are
// medians with the smallest and largest of the repeats. Targets: a sort or
// filter of 1,000,000 rows within 1.5 s; no stall over 50 ms.
#include "app/window/brindlemark_dlg.h"
#include "app/window/url_filter_proxy.h"
#include "check/result_export.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace tarnwick::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTargetSortSeconds = 1.5;
constexpr double kTargetStallMs = 50.0;

struct Options {
    int rows = 1000000;
    int workers = 8;
    int latencyMs = 50;
    int seconds = 8;
    int repeat = 3;
    bool exportOnly = false; // --export-only: only the export stall
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Summary {
    double median = 0, low = 0, high = 0;
};

Summary Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    if (n == 0) {
        return {};
    }
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// The longest gaps between UI ticks over the repeats, with the UI thread's CPU time in
// each, printed as "longest gap 6 ms (5-8) met, of it UI-thread CPU 3.1 ms (2.7-5.2)".
struct GapSeries {
    std::vector<double> gaps, cpus;

    void Add(double gapMs, double cpuMs) {
        gaps.push_back(gapMs);
        cpus.push_back(cpuMs);
    }
    std::string Text() const {
        const Summary gap = Summarise(gaps);
        const Summary cpu = Summarise(cpus);
        char text[160];
        std::snprintf(text, sizeof text,
                      "longest gap %4.0f ms (%.0f-%.0f) %s, of it UI-thread CPU %4.1f ms "
                      "(%.1f-%.1f)",
                      gap.median, gap.low, gap.high,
                      gap.median <= kTargetStallMs ? "met" : "MISSED", cpu.median, cpu.low,
                      cpu.high);
        return text;
    }
};

// Processes events until nothing is pending (the view has laid itself out and painted).
void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Fills the window with `rows` URLs in random order and a mix of statuses.
void FillList(CBrindlemarkDlg& dlg, int rows, bool withStatuses) {
    std::mt19937 random(12345);
    dlg.State().ClearRows();
    for (int row = 0; row < rows; ++row) {
        dlg.State().AddRow(row, "http://www.host" + std::to_string(random() % 10000000) +
                                    ".example/path/" + std::to_string(row));
    }
    if (withStatuses) {
        const char* statuses[] = {"good", "good", "good", "", "", "check failed", "MALWARE"};
        for (int row = 0; row < rows; ++row) {
            dlg.State().SetRowStatus(row, statuses[random() % std::size(statuses)]);
        }
    }
    dlg.Refresh();
    Settle();
}

// Seconds from the start of `step` until the view has taken it in.
template <typename Step> double Time(Step step) {
    const auto start = Clock::now();
    step();
    Settle();
    return Seconds(Clock::now() - start);
}

struct SortFigures {
    std::vector<double> byUrl, byStatus, threats, text, back;
};

void MeasureSortAndFilter(CBrindlemarkDlg& dlg, SortFigures& figures) {
    QTableView* view = dlg.ListView();
    QComboBox* choice = dlg.FilterChoice();
    figures.byUrl.push_back(Time([&] { view->sortByColumn(1, Qt::AscendingOrder); }));
    figures.byStatus.push_back(Time([&] { view->sortByColumn(2, Qt::DescendingOrder); }));
    figures.threats.push_back(Time([&] { choice->setCurrentIndex(1); }));
    figures.text.push_back(Time([&] { dlg.ListProxy()->SetUrlFilter("host12"); }));
    figures.back.push_back(Time([&] {
        dlg.ListProxy()->SetUrlFilter("");
        choice->setCurrentIndex(0);
        view->sortByColumn(0, Qt::AscendingOrder);
    }));
}

// CPU time of the calling thread.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Ticks every millisecond on the UI thread and keeps the longest gap between two
// ticks, with the UI thread's CPU time in that gap (little CPU: it waited for a
// core; much: it was busy). `onTick`, when given, runs at every tick.
class StallProbe {
public:
    explicit StallProbe(std::function<void()> onTick = {}) : m_onTick(std::move(onTick)) {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
            const double cpu = ThreadCpuMs();
            m_longestCpu = std::max(m_longestCpu, cpu - m_lastCpu);
            m_lastCpu = cpu;
            if (m_onTick) {
                m_onTick();
            }
        });
    }
    void Start() {
        m_clock.start();
        m_last = m_clock.elapsed();
        m_lastCpu = ThreadCpuMs();
        m_tick.start();
    }
    void Stop() { m_tick.stop(); }
    double LongestGapMs() const { return static_cast<double>(m_longest); }
    double LongestGapCpuMs() const { return m_longestCpu; }

private:
    std::function<void()> m_onTick;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_lastCpu = 0;
    double m_longestCpu = 0;
};

struct StallFigures {
    double longestGapMs = 0;
    // The most CPU time the UI thread spent between two ticks: the part of a gap
    // that is our own work rather than waiting for a core on a busy machine.
    double longestGapCpuMs = 0;
    double rowsPerSecond = 0;
    int shownAtEnd = 0;
};

// Workers judge batches as a run does while the UI thread keeps the view current.
StallFigures MeasureStall(CBrindlemarkDlg& dlg, const Options& options) {
    dlg.State().ClearRowStatuses();
    dlg.Refresh();
    Settle();
    const std::uint64_t generation = dlg.State().GetListGeneration();
    std::mutex nextRowLock;
    int nextRow = 0;
    std::atomic<bool> stop{false};
    std::atomic<long long> judged{0};
    std::vector<std::thread> workers;
    for (int k = 0; k < options.workers; ++k) {
        workers.emplace_back([&, k] {
            std::mt19937 random(static_cast<unsigned>(k + 1));
            while (!stop.load()) {
                RowStore::Batch batch;
                {
                    std::lock_guard lock(nextRowLock);
                    batch = dlg.State().TakeRows(generation, nextRow, RowStore::BatchLimits{},
                                                 "checking...");
                }
                if (batch.rows.empty()) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(options.latencyMs));
                std::vector<std::string> statuses;
                for (std::size_t i = 0; i < batch.rows.size(); ++i) {
                    const unsigned draw = random() % 100;
                    statuses.emplace_back(draw == 0   ? "MALWARE"
                                          : draw == 1 ? "check failed"
                                                      : "good");
                }
                dlg.State().CommitRowStatuses(generation, batch.rows, statuses, nullptr);
                judged += static_cast<long long>(batch.rows.size());
            }
        });
    }

    StallProbe probe;
    QEventLoop loop;
    QTimer::singleShot(options.seconds * 1000, &loop, &QEventLoop::quit);
    probe.Start();
    const auto start = Clock::now();
    loop.exec();
    probe.Stop();
    const double elapsed = Seconds(Clock::now() - start);
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    dlg.Refresh();
    Settle();
    StallFigures figures;
    figures.longestGapMs = probe.LongestGapMs();
    figures.longestGapCpuMs = probe.LongestGapCpuMs();
    figures.rowsPerSecond = static_cast<double>(judged.load()) / elapsed;
    figures.shownAtEnd = dlg.ListView()->model()->rowCount();
    return figures;
}

struct LoadFigures {
    double longestGapMs = 0;
    double longestGapCpuMs = 0;
    double seconds = 0; // until the view shows every row
};

// A new list loaded while the view is sorted by URL and filtered to Not checked:
// the rows are cleared (which drops the URL sort) and a loader thread appends
// every row, as the URL-file loader does, while the UI thread keeps up.
LoadFigures MeasureLoadIntoSortedView(CBrindlemarkDlg& dlg, int rows) {
    dlg.ListView()->sortByColumn(1, Qt::AscendingOrder);
    dlg.FilterChoice()->setCurrentIndex(4);
    dlg.State().ClearRows();
    dlg.Refresh();
    Settle();
    QEventLoop loop;
    StallProbe probe([&] {
        if (dlg.ListView()->model()->rowCount() == rows) {
            loop.quit();
        }
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit); // a bound, should it never end
    const auto start = Clock::now();
    std::thread loader([&dlg, rows] {
        std::mt19937 random(54321);
        for (int row = 0; row < rows; ++row) {
            dlg.State().AddRow(row, "http://www.host" + std::to_string(random() % 10000000) +
                                        ".example/path/" + std::to_string(row));
        }
    });
    probe.Start();
    loop.exec();
    probe.Stop();
    LoadFigures figures;
    figures.seconds = Seconds(Clock::now() - start);
    loader.join();
    figures.longestGapMs = probe.LongestGapMs();
    figures.longestGapCpuMs = probe.LongestGapCpuMs();
    dlg.FilterChoice()->setCurrentIndex(0);
    Settle();
    return figures;
}

struct ExportFigures {
    double longestGapMs = 0;
    double longestGapCpuMs = 0;
    double seconds = 0;
    int rows = 0;
};

// The whole list exported on a worker thread, as the window's Export Results does,
// while the UI thread scrolls the view a page a tick, so that every tick reads rows
// through the model from the store the export is copying from.
ExportFigures MeasureExportStall(CBrindlemarkDlg& dlg, ExportFormat format,
                                 const std::string& path) {
    QTableView* view = dlg.ListView();
    QScrollBar* scroll = view->verticalScrollBar();
    std::atomic<bool> done{false};
    QEventLoop loop;
    StallProbe probe([&] {
        scroll->setValue(
            scroll->value() >= scroll->maximum() ? 0 : scroll->value() + scroll->pageStep());
        view->viewport()->repaint();
        if (done.load()) {
            loop.quit();
        }
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit); // a bound, should it never end
    ExportOutcome outcome;
    const auto start = Clock::now();
    double seconds = 0;
    std::thread exporter([&] {
        outcome = ExportRows(dlg.State().Rows(), {path, format, {}});
        seconds = Seconds(Clock::now() - start);
        done = true;
    });
    probe.Start();
    loop.exec();
    probe.Stop();
    exporter.join();
    ExportFigures figures;
    figures.longestGapMs = probe.LongestGapMs();
    figures.longestGapCpuMs = probe.LongestGapCpuMs();
    figures.seconds = seconds;
    figures.rows = outcome.written ? outcome.rows : -1;
    return figures;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const auto value = [&](int& into) {
            if (i + 1 >= argc) {
                return false;
            }
            into = std::atoi(argv[++i]);
            return into > 0;
        };
        bool ok = false;
        if (std::strcmp(argv[i], "--export-only") == 0) {
            options.exportOnly = true;
            continue;
        }
        if (std::strcmp(argv[i], "--rows") == 0) {
            ok = value(options.rows);
        } else if (std::strcmp(argv[i], "--workers") == 0) {
            ok = value(options.workers);
        } else if (std::strcmp(argv[i], "--latency-ms") == 0) {
            ok = value(options.latencyMs);
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            ok = value(options.seconds);
        } else if (std::strcmp(argv[i], "--repeat") == 0) {
            ok = value(options.repeat);
        }
        if (!ok) {
            std::fprintf(stderr,
                         "usage: tarnwick-list-bench [--rows N] [--workers K] [--latency-ms L] "
                         "[--seconds S] [--repeat R] [--export-only]\n");
            return false;
        }
    }
    return true;
}

void PrintSeconds(const char* what, const std::vector<double>& values) {
    const Summary s = Summarise(values);
    std::printf("  %-34s %7.3f s  (%.3f-%.3f)  %s\n", what, s.median, s.low, s.high,
                s.median <= kTargetSortSeconds ? "met" : "MISSED");
}

// Sorting, filtering, and the stalls during a run and while a list loads.
void MeasureListViews(CBrindlemarkDlg& dlg, const Options& options) {
    SortFigures sorts;
    FillList(dlg, options.rows, true);
    for (int run = 0; run < options.repeat; ++run) {
        MeasureSortAndFilter(dlg, sorts);
    }
    std::printf("sort and filter (target <= %.1f s):\n", kTargetSortSeconds);
    PrintSeconds("sort by URL", sorts.byUrl);
    PrintSeconds("sort by status (descending)", sorts.byStatus);
    PrintSeconds("filter Threats (sorted by status)", sorts.threats);
    PrintSeconds("filter text \"host12\" as well", sorts.text);
    PrintSeconds("back to all rows, list order", sorts.back);
    std::fflush(stdout);

    struct View {
        const char* name;
        int sortColumn; // -1: list order
        Qt::SortOrder order;
        int filter;
    } const views[] = {
        {"list order, all rows", -1, Qt::AscendingOrder, 0},
        {"by URL descending, Not checked", 1, Qt::DescendingOrder, 4},
        {"by status, Threats", 2, Qt::AscendingOrder, 1},
    };
    std::printf("\nUI stall during a run: %d workers, %d ms a lookup, %d s each "
                "(target <= %.0f ms):\n",
                options.workers, options.latencyMs, options.seconds, kTargetStallMs);
    for (const View& v : views) {
        GapSeries stalls;
        std::vector<double> rates;
        int shown = 0;
        for (int run = 0; run < options.repeat; ++run) {
            dlg.ListView()->sortByColumn(v.sortColumn < 0 ? 0 : v.sortColumn, v.order);
            dlg.FilterChoice()->setCurrentIndex(v.filter);
            Settle();
            const StallFigures figures = MeasureStall(dlg, options);
            stalls.Add(figures.longestGapMs, figures.longestGapCpuMs);
            rates.push_back(figures.rowsPerSecond);
            shown = figures.shownAtEnd;
        }
        const Summary rate = Summarise(rates);
        std::printf("  %-32s %s; %6.0f rows/s judged; %d rows shown at the end\n", v.name,
                    stalls.Text().c_str(), rate.median, shown);
        std::fflush(stdout);
    }
    GapSeries loadStalls;
    std::vector<double> loadSeconds;
    for (int run = 0; run < options.repeat; ++run) {
        const LoadFigures figures = MeasureLoadIntoSortedView(dlg, options.rows);
        loadStalls.Add(figures.longestGapMs, figures.longestGapCpuMs);
        loadSeconds.push_back(figures.seconds);
    }
    const Summary loadTime = Summarise(loadSeconds);
    std::printf("\nUI stall while a new list of %d rows loads into a view sorted by URL, filtered "
                "to Not checked (target <= %.0f ms):\n"
                "  %s; all rows shown after %.2f s (%.2f-%.2f)\n",
                options.rows, kTargetStallMs, loadStalls.Text().c_str(), loadTime.median,
                loadTime.low, loadTime.high);
}

int Run(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::printf("list view benchmark: %d rows, %d repeats; figures are median (min-max)\n"
                "load average before: %s\n\n",
                options.rows, options.repeat, LoadAverage().c_str());
    std::fflush(stdout);

    CBrindlemarkDlg dlg;
    dlg.resize(1100, 700);
    dlg.show();
    Settle();

    if (!options.exportOnly) {
        MeasureListViews(dlg, options);
    }

    QTemporaryDir exportFolder;
    FillList(dlg, options.rows, true);
    dlg.ListView()->sortByColumn(0, Qt::AscendingOrder);
    dlg.FilterChoice()->setCurrentIndex(0);
    Settle();
    std::printf("\nUI stall while the whole list of %d rows is exported and the view scrolls a "
                "page every tick (target <= %.0f ms):\n",
                options.rows, kTargetStallMs);
    struct Format {
        const char* name;
        ExportFormat format;
        const char* file;
    } const formats[] = {{"CSV", ExportFormat::Csv, "/export.csv"},
                         {"JSON Lines", ExportFormat::JsonLines, "/export.jsonl"}};
    for (const Format& f : formats) {
        GapSeries stalls;
        std::vector<double> seconds;
        int rows = 0;
        for (int run = 0; run < options.repeat; ++run) {
            const ExportFigures figures =
                MeasureExportStall(dlg, f.format, exportFolder.path().toStdString() + f.file);
            stalls.Add(figures.longestGapMs, figures.longestGapCpuMs);
            seconds.push_back(figures.seconds);
            rows = figures.rows;
        }
        const Summary time = Summarise(seconds);
        std::printf("  %-10s %s; export %.2f s (%.2f-%.2f), %d rows written\n", f.name,
                    stalls.Text().c_str(), time.median, time.low, time.high, rows);
        std::fflush(stdout);
    }
    std::printf("\nload average after: %s\n", LoadAverage().c_str());
    return 0;
}

} // namespace
} // namespace tarnwick::bench

int main(int argc, char** argv) {
    return tarnwick::bench::Run(argc, argv);
}
