#include "serializer/raw_serializer.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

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

void free_buffer(napi_env, void*, void* hint) { delete static_cast<arrow::Buffer*>(hint); }

class RawBatchSource final : public ChunkSource {
 public:
  explicit RawBatchSource(arrow::Buffer bytes) : bytes_(std::move(bytes)) {}

  size_t byte_size() const override { return bytes_.size(); }

  // Hands its memory to the Buffer, whose finaliser frees it.
  Result<napi_value> to_js(napi_env env, ConvertContext&) const override {
    auto* held = new arrow::Buffer(std::move(bytes_));
    napi_value buffer = nullptr;
    napi_status status =
        napi_create_external_buffer(env, held->size(), held->mutable_data(), free_buffer, held, &buffer);
    if (status == napi_no_external_buffers_allowed) {
      status = napi_create_buffer_copy(env, held->size(), held->data(), nullptr, &buffer);
      delete held;
    } else if (status != napi_ok) {
      delete held;
    }
    if (status != napi_ok) return ClientError(status, "Failed to create napi buffer");
    return buffer;
  }

 private:
  mutable arrow::Buffer bytes_;
};

// A batch that cannot be passed on as received, encoded anew.
BatchOutcome serialize_raw_batch(const std::shared_ptr<const arrow::RecordBatch>& batch) {
  auto written = arrow::write_stream(*batch);
  if (!written.ok())
    return base::Failure{"Raw serializer cannot encode the batch: " + std::move(written).error().message};
  arrow::Bytes bytes = std::move(written).value();
  const size_t size = bytes.size();
  std::shared_ptr<uint8_t[]> memory(bytes.release());
  return BatchOutcome(std::make_shared<const RawBatchSource>(arrow::Buffer(memory, memory.get(), size)));
}

}  // namespace

arrow::Buffer RawStream::recycled_memory(size_t size) { return ChunkMemory::instance().allocate(size); }

RawStream::Pushed RawStream::push(const flight::FlightMessage& message) {
  OMBRIX_TRY(std::optional<arrow::StreamFramer::Framed> item, framer_.push(message.header, message.pieces));
  if (!item) return std::optional<BatchOutcome>();
  if (auto* framed = std::get_if<arrow::Buffer>(&*item)) {
    return std::optional<BatchOutcome>(BatchOutcome(std::make_shared<const RawBatchSource>(std::move(*framed))));
  }
  auto batch = std::make_shared<const arrow::RecordBatch>(std::get<arrow::RecordBatch>(std::move(*item)));
  return std::optional<BatchOutcome>(serialize_raw_batch(batch));
}

}  // namespace ombrix
