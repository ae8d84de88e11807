// The chunks of a converted batch: one row object per chunk, built on the
// JavaScript thread from the batch's converted columns.
#pragma once

#include "serializer/convert/column.h"
#include "serializer/serializer.h"

namespace ombrix {

class RowSource final : public ChunkSource {
 public:
  explicit RowSource(convert::ConvertedBatch batch) : batch_(std::move(batch)) {}

  size_t chunk_count() const override { return batch_.rows; }
  Result<napi_value> chunk_to_js(napi_env env, size_t index, ConvertContext& context) const override;

 private:
  convert::ConvertedBatch batch_;
};

}  // namespace ombrix
