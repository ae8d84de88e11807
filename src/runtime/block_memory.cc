/*
 * Rounds each request up to a size class, takes an idle block of exactly that class from one
 * mutex-guarded pool, and maps new pages only when there is none. Freeing works out the class
 * again and offers the block to the pool, unmapping it when the pool is full. The count of holds
 * sets how much the pool may keep, and dropping the last one trims it.
 */
#include "runtime/block_memory.h"

#include <sys/mman.h>

#include <bit>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace ombrix::runtime {
namespace {

constexpr size_t kPage = 4096;

class KeptBlocks {
 public:
  static KeptBlocks& instance() {
    static KeptBlocks* kept = new KeptBlocks();  // never destroyed: blocks may be freed during exit
    return *kept;
  }

  void* take(size_t capacity) {
    std::lock_guard lock(mutex_);
    // Only an exact capacity will do: free_block derives the length from the size alone, so a
    // larger block would later be filed or unmapped with the wrong length.
    auto found = free_.find(capacity);
    if (found == free_.end() || found->second.empty()) return nullptr;
    void* block = found->second.back();
    found->second.pop_back();
    bytes_ -= capacity;
    return block;
  }

  // False when keeping it would pass the bound.
  bool keep(void* block, size_t capacity) {
    std::lock_guard lock(mutex_);
    if (bytes_ + capacity > (holds_ > 0 ? kBlocksKeptBusy : kBlocksKept)) return false;
    free_[capacity].push_back(block);
    bytes_ += capacity;
    return true;
  }

  void hold() {
    std::lock_guard lock(mutex_);
    ++holds_;
  }

  // The last hold gone: blocks beyond the idle bound go back, largest first.
  void release() {
    // Filled under the lock but unmapped after it, so other threads don't wait on the system
    // calls.
    std::vector<std::pair<void*, size_t>> unmapped;
    {
      std::lock_guard lock(mutex_);
      if (--holds_ > 0) return;
      for (auto it = free_.rbegin(); it != free_.rend() && bytes_ > kBlocksKept; ++it) {
        while (!it->second.empty() && bytes_ > kBlocksKept) {
          unmapped.emplace_back(it->second.back(), it->first);
          it->second.pop_back();
          bytes_ -= it->first;
        }
      }
    }
    for (auto [block, capacity] : unmapped) munmap(block, capacity);
  }

  size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::map<size_t, std::vector<void*>> free_;
  size_t bytes_ = 0;
  size_t holds_ = 0;
};

}  // namespace

size_t block_capacity(size_t size) {
  // Four classes per doubling, each a whole number of pages.
  const size_t step = std::max(kPage, std::bit_floor(size) / 4);
  // For 100000 bytes, bit_floor gives 65536, the step is 16384 and the capacity 7 * 16384 =
  // 114688.
  return (size + step - 1) / step * step;
}

void* allocate_block(size_t size) {
  const size_t capacity = block_capacity(size);
  // A reused block still holds its old contents; only a fresh mapping starts zeroed.
  if (void* block = KeptBlocks::instance().take(capacity)) return block;
  void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void free_block(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  const size_t capacity = block_capacity(size);
  if (!KeptBlocks::instance().keep(block, capacity)) munmap(block, capacity);
}

size_t blocks_kept() { return KeptBlocks::instance().bytes(); }

BlockReuse::BlockReuse() { KeptBlocks::instance().hold(); }

BlockReuse::~BlockReuse() { KeptBlocks::instance().release(); }

}  // namespace ombrix::runtime
