#include "serializer/raw_serializer.h"

#include "arrow/writer.h"

namespace ombrix {
namespace {

void free_buffer(napi_env, void*, void* hint) { delete static_cast<arrow::Buffer*>(hint); }

class RawBatchSource final : public ChunkSource {
 public:
  explicit RawBatchSource(arrow::Buffer bytes) : bytes_(std::move(bytes)) {}

  size_t chunk_count() const override { return 1; }

  // The one chunk hands its memory to the Buffer, whose finaliser frees it.
  Result<napi_value> chunk_to_js(napi_env env, size_t, ConvertContext&) const override {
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

}  // namespace

BatchOutcome serialize_raw_batch(const std::shared_ptr<const arrow::RecordBatch>& batch) {
  auto written = arrow::write_stream(*batch);
  if (!written.ok()) return "Raw serializer cannot encode the batch: " + std::move(written).error().message;
  arrow::Bytes bytes = std::move(written).value();
  const size_t size = bytes.size();
  std::shared_ptr<uint8_t[]> memory(bytes.release());
  return std::make_shared<const RawBatchSource>(arrow::Buffer(memory, memory.get(), size));
}

RawStream::Pushed RawStream::push(const flight::FlightMessage& message) {
  arrow::StreamFramer::Item item = framer_.push(message.header, message.pieces);
  if (auto* framed = std::get_if<arrow::Buffer>(&item)) {
    return BatchOutcome(std::make_shared<const RawBatchSource>(std::move(*framed)));
  }
  if (auto* batch = std::get_if<arrow::RecordBatch>(&item)) {
    return serialize_raw_batch(std::make_shared<const arrow::RecordBatch>(std::move(*batch)));
  }
  if (auto* error = std::get_if<arrow::Error>(&item)) return std::move(*error);
  return arrow::NoItem{};
}

}  // namespace ombrix
