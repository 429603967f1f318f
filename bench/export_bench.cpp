// Exporting a million-row list to CSV and to JSON Lines: the median, min and max
// of five runs each, and the longest time a reader of the row store (as the UI
// thread is) waited for one row while the export ran. Target: 2 s for a million
// rows, and no wait over 50 ms.
//
//   cmake --build --preset default --target tarnwick-export-bench
//   build/default/bench/tarnwick-export-bench [folder]   (default /tmp)
#include "check/result_export.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRows = 1'000'000;
constexpr int kRuns = 5;

std::unique_ptr<tarnwick::RowStore> MillionRows() {
    auto store = std::make_unique<tarnwick::RowStore>();
    std::vector<int> rows;
    std::vector<std::string> statuses;
    for (int i = 0; i < kRows; ++i) {
        store->AddRow(i, "http://host" + std::to_string(i) + ".example/path/" +
                             std::to_string(i * 7) + "?q=" + std::to_string(i % 97));
    }
    const char* kinds[] = {"good", "good", "good", "MALWARE, SOCIAL_ENGINEERING", "check failed"};
    const auto failure = std::make_shared<const std::string>("HTTP 503: unavailable, try later");
    for (int i = 0; i < kRows; ++i) {
        const std::string kind = kinds[i % 5];
        if (i % 50 == 49) {
            continue; // a few rows never checked
        }
        store->CommitStatuses(store->Generation(), {i}, {kind},
                              kind == "check failed" ? failure : nullptr);
    }
    return store;
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

void Measure(const tarnwick::RowStore& store, tarnwick::ExportFormat format, const char* name,
             const std::string& path) {
    std::vector<double> seconds;
    double longestWaitMs = 0;
    long bytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        std::atomic<bool> done{false};
        double worst = 0;
        // A reader like the list model: one row at a time, as fast as it can.
        std::thread reader([&store, &done, &worst] {
            int row = 0;
            while (!done.load()) {
                const auto start = Clock::now();
                static_cast<void>(store.GetRowStatus(row));
                worst = std::max(
                    worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                row = (row + 7919) % kRows;
            }
        });
        const auto start = Clock::now();
        const tarnwick::ExportOutcome outcome = tarnwick::ExportRows(store, {path, format, {}});
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        done = true;
        reader.join();
        longestWaitMs = std::max(longestWaitMs, worst);
        if (!outcome.written) {
            std::printf("%s: export failed: %s\n", name, outcome.error.c_str());
            return;
        }
        std::ifstream file(path, std::ios::binary | std::ios::ate);
        bytes = static_cast<long>(file.tellg());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%-11s %d rows, %.1f MB: median %.3f s (min %.3f, max %.3f); longest row read "
                "during it %.2f ms\n",
                name, kRows, static_cast<double>(bytes) / 1e6, seconds[kRuns / 2], seconds.front(),
                seconds.back(), longestWaitMs);
    ::unlink(path.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    std::printf("load average before: %s\n", LoadAverage().c_str());
    const auto store = MillionRows();
    Measure(*store, tarnwick::ExportFormat::Csv, "CSV", folder + "/tarnwick-export-bench.csv");
    Measure(*store, tarnwick::ExportFormat::JsonLines, "JSON Lines",
            folder + "/tarnwick-export-bench.jsonl");
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return 0;
}
