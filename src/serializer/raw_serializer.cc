#include "serializer/raw_serializer.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <variant>
#include <vector>

#include "arrow/stream_framer.h"
#include "arrow/writer.h"

namespace ombrix {
namespace {

// Memory of large chunks that JavaScript's garbage collector handed back is
// kept for the next chunks, up to a bound: fresh memory costs a page fault
// per 4 KiB, which is more than the copy into it. Small chunks come cheaply
// from malloc.
class ChunkMemory {
 public:
  static constexpr size_t kSmall = size_t{64} << 10;
  static constexpr size_t kKept = size_t{32} << 20;

  static ChunkMemory& instance() {
    static ChunkMemory* memory = new ChunkMemory();  // never destroyed: buffers may outlive exit handlers
    return *memory;
  }

  arrow::Buffer allocate(size_t size) {
    if (size < kSmall) return arrow::Buffer::allocate(size);
    const size_t capacity = (size + 4095) / 4096 * 4096;
    void* data = take(size);
    if (data == nullptr) data = std::aligned_alloc(64, capacity);
    if (data == nullptr) throw std::bad_alloc();
    std::shared_ptr<void> owner(data, [this, capacity](void* p) { give_back(p, capacity); });
    return arrow::Buffer(std::move(owner), static_cast<const uint8_t*>(data), size);
  }

 private:
  struct Block {
    void* data;
    size_t capacity;
  };

  // The smallest kept block that fits without wasting more than a quarter.
  void* take(size_t size) {
    std::lock_guard lock(mutex_);
    auto best = blocks_.end();
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
      if (it->capacity >= size && it->capacity - size <= size / 4 &&
          (best == blocks_.end() || it->capacity < best->capacity))
        best = it;
    }
    if (best == blocks_.end()) return nullptr;
    void* data = best->data;
    kept_ -= best->capacity;
    *best = blocks_.back();
    blocks_.pop_back();
    return data;
  }

  void give_back(void* data, size_t capacity) {
    {
      std::lock_guard lock(mutex_);
      if (kept_ + capacity <= kKept) {
        blocks_.push_back({data, capacity});
        kept_ += capacity;
        return;
      }
    }
    std::free(data);
  }

  std::mutex mutex_;
  std::vector<Block> blocks_;
  size_t kept_ = 0;
};

// Holds one batch at a time: framed as received, or decoded for encoding.
class RawSerializer final : public Serializer {
 public:
  base::Result<void, base::Failure> push(const arrow::Buffer& metadata,
                                         const std::vector<arrow::Buffer>& body) override {
    OMBRIX_TRY(std::optional<arrow::StreamFramer::Framed> framed, framer_.push(metadata, body));
    if (framed) held_ = std::move(*framed);
    return {};
  }

  Holding holding() const override { return held_ ? Holding::Full : Holding::Nothing; }

  base::Result<ResultItem, base::Failure> take() override {
    arrow::StreamFramer::Framed held = std::move(*held_);
    held_.reset();
    if (auto* framed = std::get_if<arrow::Buffer>(&held)) return ResultItem(RawChunk{std::move(*framed)});
    return encoded(std::get<arrow::RecordBatch>(held));
  }

 private:
  static arrow::Buffer recycled_memory(size_t size) { return ChunkMemory::instance().allocate(size); }

  // A batch that cannot be passed on as received, encoded anew.
  static base::Result<ResultItem, base::Failure> encoded(const arrow::RecordBatch& batch) {
    auto written = arrow::write_stream(batch);
    if (!written.ok())
      return base::Failure{"Raw serializer cannot encode the batch: " + std::move(written).error().message};
    arrow::Bytes bytes = std::move(written).value();
    const size_t size = bytes.size();
    std::shared_ptr<uint8_t[]> memory(bytes.release());
    return ResultItem(RawChunk{arrow::Buffer(memory, memory.get(), size)});
  }

  arrow::StreamFramer framer_{&recycled_memory};
  std::optional<arrow::StreamFramer::Framed> held_;
};

}  // namespace

std::unique_ptr<Serializer> make_raw_serializer() { return std::make_unique<RawSerializer>(); }

}  // namespace ombrix
