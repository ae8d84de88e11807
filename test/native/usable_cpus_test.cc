/*
 * Checks how CPU quotas turn into whole CPU counts, and that the detected count stays between 1
 * and what libuv reports.
 */
#include "runtime/usable_cpus.h"

#include <gtest/gtest.h>
#include <uv.h>

#include <optional>

namespace ombrix::runtime {
namespace {

// The count is quota over period, rounded up: 150000 over 100000 is 1.5 and gives 2. Empty,
// malformed and zero quotas give none.
TEST(UsableCpus, CgroupQuotaRoundsUpAndNoQuotaIsNone) {
  struct Case {
    const char* cpu_max;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000", std::nullopt}, {"200000 100000", 2u},     {"150000 100000\n", 2u},    {"50000 100000", 1u},
      {"", std::nullopt},           {"garbage", std::nullopt}, {"0 100000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(cpus_of_cpu_max(c.cpu_max), c.cpus) << c.cpu_max;
  // A CFS quota of -1 means no limit.
  EXPECT_EQ(cpus_of_cfs_quota(-1, 100000), std::nullopt);
  EXPECT_EQ(cpus_of_cfs_quota(300000, 100000), 3u);
}

TEST(UsableCpus, AtLeastOneAndNoMoreThanTheAffinityAllows) {
  unsigned cpus = usable_cpus();
  EXPECT_GE(cpus, 1u);
  EXPECT_LE(cpus, uv_available_parallelism());
}

}  // namespace
}  // namespace ombrix::runtime
