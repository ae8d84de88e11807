// The Unsafe serializer: one JSON-like row object per row with keys in byte
// order (serializer/convert/unsafe_columns.h).
#pragma once

#include <memory>

#include "serializer/serializer.h"

namespace ombrix {

// Fails the whole batch when a column cannot be converted (binary columns).
BatchOutcome serialize_unsafe_batch(const std::shared_ptr<const arrow::RecordBatch>& batch);

}  // namespace ombrix
