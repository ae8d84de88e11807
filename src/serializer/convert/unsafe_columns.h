// The Unsafe rules: JSON-like values with integers kept exact (dates and
// times stay integers), decimals as text, structs as objects with sorted
// keys; binary columns cannot be converted and fail the batch.
#pragma once

#include "arrow/array.h"
#include "base/failure.h"
#include "base/result.h"
#include "kinds.h"
#include "serializer/convert/batch.h"
#include "serializer/convert/column.h"

namespace ombrix::convert {

// Rows with sorted keys, or the text of the first column that cannot be
// converted. A batch without rows converts whatever its types. The batches
// of a group share one schema.
base::Result<ConvertedBatch, base::Failure> convert_unsafe_batch(const BatchGroup& group,
                                                                 Int64Mode mode = Int64Mode::Auto);
base::Result<ConvertedBatch, base::Failure> convert_unsafe_batch(const arrow::RecordBatch& batch,
                                                                 Int64Mode mode = Int64Mode::Auto);

}  // namespace ombrix::convert
