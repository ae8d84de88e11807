#include "serializer/raw_serializer.h"

#include "arrow/writer.h"

namespace ombrix {
namespace {

void free_bytes(napi_env, void* data, void*) { delete[] static_cast<uint8_t*>(data); }

class RawBatchSource final : public ChunkSource {
 public:
  explicit RawBatchSource(arrow::Bytes bytes) : bytes_(std::move(bytes)) {}

  size_t byte_size() const override { return bytes_.size(); }

  // Hands its memory to the Buffer, whose finaliser frees it.
  Result<napi_value> to_js(napi_env env, ConvertContext&) const override {
    size_t size = bytes_.size();
    uint8_t* data = bytes_.release();
    napi_value buffer = nullptr;
    napi_status status = napi_create_external_buffer(env, size, data, free_bytes, nullptr, &buffer);
    if (status == napi_no_external_buffers_allowed) {
      status = napi_create_buffer_copy(env, size, data, nullptr, &buffer);
      delete[] data;
    } else if (status != napi_ok) {
      delete[] data;
    }
    if (status != napi_ok) return ClientError(status, "Failed to create napi buffer");
    return buffer;
  }

 private:
  mutable arrow::Bytes bytes_;
};

}  // namespace

BatchOutcome serialize_raw_batch(const std::shared_ptr<const arrow::RecordBatch>& batch) {
  auto written = arrow::write_stream(*batch);
  if (!written.ok()) return "Raw serializer cannot encode the batch: " + std::move(written).error().message;
  return std::make_shared<const RawBatchSource>(std::move(written).value());
}

}  // namespace ombrix
