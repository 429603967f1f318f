#include "platform/cpu_count.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <string>
#include <thread>

namespace tarnwick::platform {
namespace {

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

int UsableCpuCount() {
    int count = AffinityCount();
    if (const auto quota = CgroupQuota()) {
        count = std::min(count, *quota);
    }
    return std::max(1, count);
}

} // namespace tarnwick::platform
