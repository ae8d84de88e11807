// Runs independent pieces of work (the columns of a batch) on the worker
// pool at once.
#pragma once

#include <cstddef>
#include <functional>

namespace ombrix::convert {

// Calls work(i) for every i in [0, count), spread over the pool, and returns
// when all calls have returned. The calling thread takes items too, so the
// work finishes even when every pool thread is busy (or the pool is stopped).
// work must not throw.
void run_parallel(size_t count, const std::function<void(size_t)>& work);

}  // namespace ombrix::convert
