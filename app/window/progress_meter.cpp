/*
 * Reads a run's counts from its summary text, derives a rate from timed counts and puts both into
 * words. The meter's sample queue is the only state kept, and its samples must be added in time
 * order.
 */
#include "app/window/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarnwick {

bool ParseRunSummary(const std::string& text, RunProgress& progress) {
    int total = 0, checked = 0, red = 0, used = 0;
    // %n stores how many characters were read and is not counted in the result of 3. Comparing it
    // with the size rejects trailing text.
    if (std::sscanf(text.c_str(), "total:%d  checked:%d  red:%d%n", &total, &checked, &red,
                    &used) == 3 &&
        static_cast<std::size_t>(used) == text.size()) {
        progress = {checked, total};
        return true;
    }
    used = 0;
    if (std::sscanf(text.c_str(), "total:%d%n", &total, &used) == 1 &&
        static_cast<std::size_t>(used) == text.size()) {
        progress = {0, total};
        return true;
    }
    return false;
}

void ProgressMeter::AddSample(Clock::time_point at, int checked) {
    if (!m_samples.empty() && checked < m_samples.back().second) {
        m_samples.clear();
    }
    m_samples.emplace_back(at, checked);
    // Keeps one sample at least as old as the window, so the average spans it fully: with samples
    // at 0, 4, 11 and 15 s, only the first goes. Two always stay, so a pause still leaves a rate.
    while (m_samples.size() > 2 && at - m_samples[1].first >= kWindow) {
        m_samples.pop_front();
    }
}

double ProgressMeter::Rate() const {
    if (m_samples.size() < 2) {
        return 0;
    }
    const auto& [firstAt, firstCount] = m_samples.front();
    const auto& [lastAt, lastCount] = m_samples.back();
    const double seconds = std::chrono::duration<double>(lastAt - firstAt).count();
    return seconds > 0 ? (lastCount - firstCount) / seconds : 0;
}

std::string ProgressText(const RunProgress& progress, double rate) {
    const std::int64_t total = std::max(progress.total, 0);
    // 64-bit, since checked * 100 would overflow an int above some 21 million rows.
    const std::int64_t checked = std::clamp<std::int64_t>(progress.checked, 0, total);
    const std::int64_t percent = total > 0 ? checked * 100 / total : 0;
    const long long perSecond = std::llround(std::max(rate, 0.0));
    std::string text =
        std::to_string(percent) + "% \u00b7 " + std::to_string(perSecond) + " URLs/s";
    const std::int64_t left = total - checked;
    if (rate > 0 && left > 0) {
        // Rounded up, so 250 rows at 100 a second read 3 s, and unfinished work does not show 0 s.
        const auto seconds = static_cast<std::int64_t>(std::ceil(static_cast<double>(left) / rate));
        text += " \u00b7 ";
        if (seconds >= 3600) {
            // 3725 s reads "1 h 2 min left"; the odd seconds are dropped.
            text += std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) +
                    " min left";
        } else if (seconds >= 60) {
            text +=
                std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s left";
        } else {
            text += std::to_string(seconds) + " s left";
        }
    }
    return text;
}

} // namespace tarnwick
