/*
 * Takes the parallelism libuv reports and lowers it to the cgroup's CPU quota when one can be
 * read. The search walks the lines of /proc/self/cgroup, turns those for v2 or for the cpu
 * controller into a path under /sys/fs/cgroup, and stops at the first that yields a limit. Both
 * cgroup versions end in the same rounding division.
 */
#include "runtime/usable_cpus.h"

#include <uv.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace ombrix::runtime {
namespace {

// A file that cannot be opened gives an empty string, which both parsers below end up treating as
// no quota.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The quota of the process's own cgroup. libuv reads it too from 1.49 on,
// but Node 20 ships an older libuv.
std::optional<unsigned> cgroup_cpus() {
  std::istringstream lines(read_file("/proc/self/cgroup"));
  std::string line;
  while (std::getline(lines, line)) {
    // "0::/path" (v2) or "4:cpu,cpuacct:/path" (v1).
    size_t first = line.find(':');
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      if (auto cpus = cpus_of_cpu_max(read_file("/sys/fs/cgroup" + path + "/cpu.max"))) return cpus;
      continue;
    }
    // Commas at both ends make the search match whole names: "cpu,cpuacct" is found, "cpuset" is
    // not.
    std::string list = "," + controllers + ",";
    if (list.find(",cpu,") == std::string::npos) continue;
    std::string dir = "/sys/fs/cgroup/" + controllers + path;
    long long quota = -1;
    long long period = 0;
    std::istringstream(read_file(dir + "/cpu.cfs_quota_us")) >> quota;
    std::istringstream(read_file(dir + "/cpu.cfs_period_us")) >> period;
    if (auto cpus = cpus_of_cfs_quota(quota, period)) return cpus;
  }
  return std::nullopt;
}

}  // namespace

std::optional<unsigned> cpus_of_cfs_quota(long long quota_us, long long period_us) {
  if (quota_us <= 0 || period_us <= 0) return std::nullopt;
  // Adding period - 1 rounds up: 150000 over 100000 is 249999 / 100000 = 2.
  return static_cast<unsigned>(std::max<long long>(1, (quota_us + period_us - 1) / period_us));
}

std::optional<unsigned> cpus_of_cpu_max(std::string_view cpu_max) {
  size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  long long quota = 0;
  long long period = 0;
  std::string_view period_text = cpu_max.substr(space + 1);
  auto q = std::from_chars(cpu_max.data(), cpu_max.data() + space, quota);
  auto p = std::from_chars(period_text.data(), period_text.data() + period_text.size(), period);
  if (q.ec != std::errc() || p.ec != std::errc()) return std::nullopt;  // "max": no quota
  return cpus_of_cfs_quota(quota, period);
}

unsigned usable_cpus() {
  unsigned cpus = std::max(1u, uv_available_parallelism());
  // A quota is at least 1 when present, so the minimum cannot reach 0.
  if (auto quota = cgroup_cpus()) cpus = std::min(cpus, *quota);
  return cpus;
}

}  // namespace ombrix::runtime
