// How many CPUs this process may use: the CPUs of its affinity mask (what taskset
// and cpusets allow), fewer when a cgroup v2 CPU quota (cpu.max) caps it lower.
// std::thread::hardware_concurrency() reports every CPU of the machine instead.
#pragma once

#include <optional>
#include <string_view>

namespace tarnwick::platform {

// At least 1.
int UsableCpuCount();

// The CPUs a cgroup v2 `cpu.max` text ("QUOTA PERIOD", e.g. "150000 100000") allows,
// rounded up; nullopt for "max" (no quota) or text that is not such a line.
std::optional<int> CpusFromCpuMax(std::string_view cpuMax);

} // namespace tarnwick::platform
