/*
 * Keeps a single pool in a slot guarded by a shared mutex, with a count of the environments that
 * started it. Posting holds that mutex shared, so the pool cannot be taken out of the slot halfway
 * through; starting and stopping hold it exclusively. Inside the pool, workers take tasks in
 * posting order under a second mutex and sleep on a condition variable while the queue is empty.
 */
#include "runtime/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "runtime/usable_cpus.h"

namespace ombrix::runtime {

namespace {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads) {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  }

  ~WorkerPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }

  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

 private:
  void run() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Tasks still queued at shutdown are dropped, as their promises are.
        if (stopping_) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the mutex released, so other workers can take tasks meanwhile and the task
      // itself may post more.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

std::shared_mutex slot_lock;
std::unique_ptr<WorkerPool> slot;
unsigned load_count = 0;

}  // namespace

void start_pool() {
  std::unique_lock lock(slot_lock);
  ++load_count;
  if (!slot) slot = std::make_unique<WorkerPool>(usable_cpus());
}

void stop_pool() {
  std::unique_ptr<WorkerPool> stopped;
  {
    std::unique_lock lock(slot_lock);
    // The first test keeps a surplus stop from wrapping the unsigned count below zero.
    if (load_count > 0 && --load_count == 0) stopped = std::move(slot);
  }
  // Joined outside the lock: a finishing task may still spawn.
  stopped.reset();
}

bool spawn(Task task) {
  std::shared_lock lock(slot_lock);
  if (!slot) return false;
  slot->post(std::move(task));
  return true;
}

void release_elsewhere(std::shared_ptr<void> object) {
  // The reference moves into the task, so the caller's thread no longer holds it through this
  // function's parameter.
  Task task = [object = std::move(object)]() mutable { object.reset(); };
  {
    std::shared_lock lock(slot_lock);
    if (slot) {
      slot->post(std::move(task));
      return;
    }
  }
  std::thread(std::move(task)).detach();
}

unsigned pool_size() {
  std::shared_lock lock(slot_lock);
  return slot ? slot->size() : 0;
}

}  // namespace ombrix::runtime
