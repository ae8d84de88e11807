// The process-wide pool of worker threads (one per core) for CPU work:
// nothing on it waits for the network; transports drive their own I/O.
#pragma once

#include <functional>

namespace ombrix::runtime {

using Task = std::function<void()>;

// Each loading environment calls start_pool; the pool stops when the last
// of them calls stop_pool.
void start_pool();
void stop_pool();

// Queues a task; false when the pool is not running (the task is dropped).
bool spawn(Task task);

// Queues a task from a thread that must not release what the task holds
// (a gRPC callback thread, whose library joins it when its last channel
// goes). When the pool has stopped the task does not run: it is destroyed
// on a short-lived thread of its own instead.
void spawn_away(Task task);

// Number of worker threads of the running pool, 0 when stopped.
unsigned pool_size();

}  // namespace ombrix::runtime
