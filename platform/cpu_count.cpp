/*
 * Turns the text of a CPU quota into a whole number of CPUs, refusing whatever is not two positive
 * integers.
 */
#include "platform/cpu_count.h"

#include <algorithm>
#include <charconv>

namespace tarnwick::platform {
namespace {

std::optional<long long> ReadNumber(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so "100x" is refused only by the end
    // check; overflow and empty text set the error.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<int> CpusFromCpuMax(std::string_view cpuMax) {
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
        cpuMax.remove_suffix(1);
    }
    const std::size_t blank = cpuMax.find(' ');
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    const auto quota = ReadNumber(cpuMax.substr(0, blank));
    const auto period = ReadNumber(cpuMax.substr(blank + 1));
    // The period divides below, so zero must not pass. "150000 100000" gives (150000 + 99999) /
    // 100000 = 2.
    if (!quota || !period || *quota <= 0 || *period <= 0) {
        return std::nullopt; // "max" among them
    }
    // A quota of 1.5 periods lets 2 threads run most of the time.
    return static_cast<int>(std::min<long long>((*quota + *period - 1) / *period, 1 << 20));
}

} // namespace tarnwick::platform
