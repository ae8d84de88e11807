// The process-wide pool of worker threads (one per CPU the process may use)
// for CPU work: nothing on it waits for the network; transports drive their
// own I/O.
#pragma once

#include <functional>
#include <memory>

namespace ombrix::runtime {

using Task = std::function<void()>;

// Each loading environment calls start_pool; the pool stops when the last
// of them calls stop_pool.
void start_pool();
void stop_pool();

// Queues a task; false when the pool is not running (the task is dropped).
bool spawn(Task task);

// Drops `object` on a pool thread, or on a thread of its own when the pool
// is stopped: for owners whose last release must not happen on the calling
// thread (a gRPC callback thread must not destroy the last channel).
void release_elsewhere(std::shared_ptr<void> object);

// Number of worker threads of the running pool, 0 when stopped.
unsigned pool_size();

}  // namespace ombrix::runtime
