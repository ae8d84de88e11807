#include "serializer/convert/parallel.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>

#include "runtime/worker_pool.h"

namespace ombrix::convert {

namespace {

// Shared with helper tasks that may start after the caller has returned;
// those find no item left and never touch the caller's work again.
struct Job {
  Job(size_t n, const std::function<void(size_t)>& w) : count(n), work(&w), done(static_cast<ptrdiff_t>(n)) {}
  const size_t count;
  const std::function<void(size_t)>* work;
  std::atomic<size_t> next{0};
  std::latch done;

  void take_items() {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      (*work)(i);
      done.count_down();
    }
  }
};

}  // namespace

void run_parallel(size_t count, const std::function<void(size_t)>& work) {
  if (count == 0) return;
  auto job = std::make_shared<Job>(count, work);
  size_t helpers = std::min<size_t>(count - 1, runtime::pool_size());
  for (size_t h = 0; h < helpers; ++h) {
    if (!runtime::spawn([job] { job->take_items(); })) break;
  }
  job->take_items();
  job->done.wait();
}

}  // namespace ombrix::convert
