// Memory for the large buffers that a query's batches pass through (joined
// message bodies, converted columns, Raw chunks), kept out of malloc's
// per-thread arenas. glibc gives each thread an arena of its own and keeps
// what is freed there for that arena: a result converted on several pool
// threads and released on the JavaScript thread left a result's worth of
// memory in the arena of every thread that had touched one. Blocks come
// from the system and go back to it when freed, whichever thread frees
// them, except for a bounded few kept for reuse by any thread (fresh pages
// cost a fault each, more than filling them).
#pragma once

#include <cstddef>
#include <new>

namespace ombrix::runtime {

// Below this, memory comes from malloc as usual.
constexpr size_t kBlockMin = size_t{32} << 10;
// What freed blocks may keep resident for reuse, all threads together:
// while a query is open, about what JavaScript's collector frees at once of
// a result's buffers (less made Raw's copies fault on fresh pages, 15-25%
// slower); when none is, little.
constexpr size_t kBlocksKeptBusy = size_t{64} << 20;
constexpr size_t kBlocksKept = size_t{8} << 20;

// The capacity of the block for `size` bytes: a whole number of pages,
// at most a quarter above `size`, so that blocks of similar sizes are reused.
size_t block_capacity(size_t size);

// At least `size` bytes (`size` >= kBlockMin), page-aligned; throws
// std::bad_alloc when the system has no memory left.
void* allocate_block(size_t size);
// Gives back the block that allocate_block(size) returned.
void free_block(void* block, size_t size) noexcept;

// Bytes kept for reuse now (for tests and benchmarks).
size_t blocks_kept();

// Held by each open query: while one is held, up to kBlocksKeptBusy is kept;
// when the last goes, what is kept beyond kBlocksKept goes back.
class BlockReuse {
 public:
  BlockReuse();
  BlockReuse(const BlockReuse&) = delete;
  BlockReuse& operator=(const BlockReuse&) = delete;
  ~BlockReuse();
};

// For containers of batch data: large arrays are blocks, small ones malloc's.
template <class T>
class BlockAllocator {
 public:
  using value_type = T;
  BlockAllocator() noexcept = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    const size_t size = n * sizeof(T);
    if (size >= kBlockMin) return static_cast<T*>(allocate_block(size));
    return static_cast<T*>(::operator new(size));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t size = n * sizeof(T);
    if (size >= kBlockMin) return free_block(p, size);
    ::operator delete(p);
  }

  template <class U>
  bool operator==(const BlockAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace ombrix::runtime
