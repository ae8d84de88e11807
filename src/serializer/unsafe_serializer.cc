/*
 * Converts the group into columns and moves them into a RowSource; a failed conversion returns its
 * failure before any source is made.
 */
#include "serializer/unsafe_serializer.h"

#include "arrow/array.h"
#include "serializer/convert/unsafe_columns.h"
#include "serializer/row_source.h"

namespace ombrix {

BatchOutcome serialize_unsafe_batches(const BatchGroup& group) {
  OMBRIX_TRY(convert::ConvertedBatch converted, convert::convert_unsafe_batch(group));
  return BatchOutcome(std::make_shared<const RowSource>(std::move(converted)));
}

}  // namespace ombrix
