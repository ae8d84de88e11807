/*
 * Converts the group into columns and wraps them in a RowSource, which makes the JavaScript values
 * later.
 */
#include "serializer/library_serializer.h"

#include "arrow/array.h"
#include "serializer/convert/library_columns.h"
#include "serializer/row_source.h"

namespace ombrix {

BatchOutcome serialize_library_batches(const BatchGroup& group) {
  return BatchOutcome(std::make_shared<const RowSource>(convert::convert_library_batch(group)));
}

}  // namespace ombrix
