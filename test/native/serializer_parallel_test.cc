/*
 * Exercises run_parallel and the library batch conversion on a live worker pool, which the fixture
 * starts before each test and stops after it. Two tests call run_parallel directly and count the
 * items in atomics, since items may run on several threads at once. The last converts a wide batch
 * and compares every cell with text worked out again from its column and row.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/worker_pool.h"
#include "serializer/convert/library_columns.h"
#include "serializer/convert/parallel.h"
#include "serializer_fixtures.h"

namespace ombrix {
namespace {

class ParallelColumns : public ::testing::Test {
 protected:
  void SetUp() override { runtime::start_pool(); }
  void TearDown() override { runtime::stop_pool(); }
};

TEST_F(ParallelColumns, RunsEveryItemOnce) {
  // Sized up front because atomics cannot be moved, so the vector could not grow. A count of 0
  // would mean a skipped item, 2 a repeated one.
  std::vector<std::atomic<int>> runs(1000);
  convert::run_parallel(runs.size(), [&](size_t i) { runs[i].fetch_add(1); });
  for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

// Every pool thread converting a batch at once: the callers take the items
// themselves instead of waiting for helpers queued behind them.
TEST_F(ParallelColumns, FinishesWhenEveryPoolThreadWaitsOnItsOwnItems) {
  const unsigned threads = runtime::pool_size();
  std::atomic<unsigned> finished{0};
  std::atomic<size_t> items{0};
  for (unsigned t = 0; t < threads; ++t) {
    ASSERT_TRUE(runtime::spawn([&] {
      convert::run_parallel(64, [&](size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        items.fetch_add(1);
      });
      finished.fetch_add(1);
    }));
  }
  // The tasks hold references to this test's locals, so the test waits for them before it returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (finished.load() < threads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (finished.load() < threads) {
    // Deadlocked pool threads would also hang the pool's shutdown: leave now.
    std::fprintf(stderr, "run_parallel deadlocked: %u of %u callers finished\n", finished.load(), threads);
    std::_Exit(1);
  }
  // A caller raises finished after its run_parallel returns, so a call that returned before its 64
  // items were done could leave this total short.
  EXPECT_EQ(items.load(), size_t{64} * threads);
}

TEST_F(ParallelColumns, ConvertsManyColumnsLikeOne) {
  using namespace fixtures;
  std::vector<std::pair<std::string, ArrayPtr>> columns;
  for (int c = 0; c < 40; ++c) {
    std::vector<Opt<std::string>> values;
    // Nulls fall where row and column agree modulo 7, so column 8 is null at rows 1, 8, 15 and so
    // on. Rows stay below 1000, so no two cells share a text and a swapped column would show.
    for (int r = 0; r < 300; ++r) values.push_back(r % 7 == c % 7 ? Opt<std::string>() : std::to_string(c * 1000 + r));
    columns.emplace_back("c" + std::to_string(c), texts(values));
  }
  auto converted = convert::convert_library_batch(*batch_of(columns));
  ASSERT_EQ(converted.columns.size(), 40u);
  for (int c = 0; c < 40; ++c) {
    for (int r = 0; r < 300; ++r) {
      const std::string expected = r % 7 == c % 7 ? "null" : "\"" + std::to_string(c * 1000 + r) + "\"";
      ASSERT_EQ(render(converted.columns[c], r), expected) << c << " " << r;
    }
  }
}

}  // namespace
}  // namespace ombrix
