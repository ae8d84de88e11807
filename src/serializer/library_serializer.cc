#include "serializer/library_serializer.h"

#include "arrow/array.h"
#include "serializer/convert/library_columns.h"
#include "serializer/row_source.h"

namespace ombrix {

BatchOutcome serialize_library_batch(const std::shared_ptr<const arrow::RecordBatch>& batch) {
  return std::make_shared<const RowSource>(convert::convert_library_batch(*batch));
}

}  // namespace ombrix
