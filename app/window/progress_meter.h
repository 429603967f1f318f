// How far a check run has got, how fast it goes and how long it has left:
// pure computation for the progress bar and the progress text in pane 3.
#pragma once

#include <chrono>
#include <deque>
#include <string>

namespace tarnwick {

// A run's counts as its workers last published them.
struct RunProgress {
    int checked = 0;
    int total = 0;
};

// Reads the run summary that the workers write into pane 2, "total:%d" at the
// start and "total:%d  checked:%d  red:%d" after each batch; false for any
// other text (before a run, or while a load shows nothing there).
bool ParseRunSummary(const std::string& text, RunProgress& progress);

// URLs a second as a moving average over the last ten seconds of samples.
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kWindow{10};

    void Reset() { m_samples.clear(); }
    // Records that `checked` rows were done at `at`; a count below the last one
    // (a new run) starts the average afresh.
    void AddSample(Clock::time_point at, int checked);
    // 0 until two samples lie some time apart.
    double Rate() const;

private:
    std::deque<std::pair<Clock::time_point, int>> m_samples;
};

// "NN% · N URLs/s · M min S s left" (UTF-8). The time left is left out while the
// rate is 0 or nothing is left; an hour or more reads "H h M min left", under a
// minute "S s left".
std::string ProgressText(const RunProgress& progress, double rate);

} // namespace tarnwick
