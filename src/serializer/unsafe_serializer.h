// The Unsafe serializer: one JSON-like row object per row with keys in byte
// order (serializer/convert/unsafe_columns.h).
#pragma once

#include <memory>

#include "serializer/serializer.h"

namespace ombrix {

// Fails when a column cannot be converted (binary columns) and rows exist.
BatchOutcome serialize_unsafe_batches(const BatchGroup& group);

}  // namespace ombrix
