// The v5 local list mode's benchmark, run by tarnwick-check-bench --api v5-local.
#pragma once

#include "bench_pki.h"

#include <string>
#include <vector>

namespace tarnwick::bench {

struct LocalListBenchOptions {
    int urls = 1000000;
    int listed = 1000000; // listed expressions, hence prefixes in the lists
    // --lists 5x1m: five lists of a million prefixes each (four million expressions,
    // uws-4b and uwsa-4b holding the same), the size of Google's lists; `listed` is
    // then ignored.
    bool fiveLists = false;
    int repeat = 5; // timed local runs
    int v4Runs = 3; // v4 runs at 100 ms latency with 4 workers (0: none)
};

int RunLocalListBench(const BenchPki& pki, const LocalListBenchOptions& options);

// The benchmark's URLs: fifteen expressions a URL, every thousandth a page listed as
// "listed<N>.example/" with N below `listed`.
std::vector<std::string> MakeBenchUrls(int count, int listed);

// /proc/loadavg's line, printed beside each run's times.
std::string LoadAverage();

// The median, smallest and largest of a run's repeated timings (all 0 for none).
struct Spread {
    double median = 0, min = 0, max = 0;
};
Spread SpreadOf(std::vector<double> values);

// webrisk-local against v5-local on the same URLs, run by
// tarnwick-check-bench --api webrisk-local.
int RunWebRiskLocalBench(const BenchPki& pki, const LocalListBenchOptions& options);

} // namespace tarnwick::bench
