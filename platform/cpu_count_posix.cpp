#include "platform/cpu_count.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sched.h>
#include <string>
#include <thread>

namespace tarnwick::platform {
namespace {

std::optional<long long> ReadNumber(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int AffinityCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    // A mask larger than cpu_set_t (over 1,024 CPUs) or no answer: the machine's count.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// The tightest quota on the way from this process's cgroup up to the root: a parent's
// cpu.max caps its children too.
std::optional<int> CgroupQuota() {
    std::ifstream membership("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(membership, line)) {
        if (line.starts_with("0::")) {
            path = line.substr(3); // the cgroup v2 hierarchy's line
        }
    }
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    std::optional<int> tightest;
    while (true) {
        std::ifstream file("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
        std::string text;
        if (file && std::getline(file, text)) {
            if (const auto cpus = CpusFromCpuMax(text)) {
                tightest = tightest ? std::min(*tightest, *cpus) : *cpus;
            }
        }
        if (path == "/") {
            return tightest;
        }
        path.erase(std::max<std::size_t>(path.rfind('/'), 1));
    }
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
    if (!quota || !period || *quota <= 0 || *period <= 0) {
        return std::nullopt; // "max" among them
    }
    // A quota of 1.5 periods lets 2 threads run most of the time.
    return static_cast<int>(std::min<long long>((*quota + *period - 1) / *period, 1 << 20));
}

int UsableCpuCount() {
    int count = AffinityCount();
    if (const auto quota = CgroupQuota()) {
        count = std::min(count, *quota);
    }
    return std::max(1, count);
}

} // namespace tarnwick::platform
