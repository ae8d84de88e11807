// How many CPUs the process may use: its affinity mask and its cgroup's CPU
// quota, not the machine's core count.
#pragma once

#include <optional>
#include <string_view>

namespace ombrix::runtime {

// At least 1.
unsigned usable_cpus();

// The CPUs a cgroup quota allows, rounded up: cgroup v2's cpu.max text
// ("max 100000" or "200000 100000"), or v1's quota and period (quota -1: none).
std::optional<unsigned> cpus_of_cpu_max(std::string_view cpu_max);
std::optional<unsigned> cpus_of_cfs_quota(long long quota_us, long long period_us);

}  // namespace ombrix::runtime
