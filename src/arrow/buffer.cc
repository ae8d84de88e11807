#include "arrow/buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "runtime/block_memory.h"

namespace ombrix::arrow {

Buffer Buffer::from_string(std::string bytes) {
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  return Buffer(owner, reinterpret_cast<const uint8_t*>(owner->data()), owner->size());
}

Buffer Buffer::from_vector(std::vector<uint8_t> bytes) {
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return Buffer(owner, owner->data(), owner->size());
}

Buffer Buffer::allocate(size_t size) {
  if (size >= runtime::kBlockMin) {
    void* block = runtime::allocate_block(size);
    std::shared_ptr<const void> owner(block,
                                      [size](const void* p) { runtime::free_block(const_cast<void*>(p), size); });
    return Buffer(std::move(owner), static_cast<const uint8_t*>(block), size);
  }
  // Rounded up so that aligned_alloc accepts it; at least one block so data() is never null.
  size_t rounded = (size + 63) / 64 * 64;
  if (rounded == 0) rounded = 64;
  void* memory = std::aligned_alloc(64, rounded);
  if (memory == nullptr) throw std::bad_alloc();
  std::shared_ptr<const void> owner(memory, [](const void* p) { std::free(const_cast<void*>(p)); });
  return Buffer(std::move(owner), static_cast<const uint8_t*>(memory), size);
}

Buffer Buffer::copy_of(const void* data, size_t size) {
  Buffer out = allocate(size);
  if (size) std::memcpy(out.mutable_data(), data, size);
  return out;
}

Buffer Buffer::join(const std::vector<Buffer>& pieces) {
  if (pieces.empty()) return {};
  if (pieces.size() == 1) return pieces[0];
  Buffer out = allocate(total_size(pieces));
  uint8_t* pos = out.mutable_data();
  for (const Buffer& p : pieces) {
    if (p.size()) std::memcpy(pos, p.data(), p.size());
    pos += p.size();
  }
  return out;
}

size_t Buffer::total_size(const std::vector<Buffer>& pieces) {
  size_t size = 0;
  for (const Buffer& p : pieces) size += p.size();
  return size;
}

Bytes::Bytes(size_t size) : data_(size ? new uint8_t[size] : nullptr), size_(size) {
  // Large outputs get fresh pages from the kernel; huge pages make that one fault per 2 MiB
  // instead of one per 4 KiB. Only a hint: where it is refused nothing changes.
  constexpr size_t kHuge = size_t{2} << 20;
  if (size >= 4 * kHuge) {
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data_.get()) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data_.get()) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

}  // namespace ombrix::arrow
