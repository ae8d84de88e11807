#include "arrow/array.h"

namespace ombrix::arrow {

ArrayPtr slice(const ArrayPtr& array, int64_t offset, int64_t length) {
  auto out = std::make_shared<ArrayData>(*array);
  out->offset = array->offset + offset;
  out->length = length;
  // The exact count would need a scan; unknown-but-possible keeps the bitmap in use.
  if (array->null_count != 0 && !(offset == 0 && length == array->length)) out->null_count = -1;
  if (array->type->id == TypeId::Null) out->null_count = length;
  return out;
}

RecordBatch slice(const RecordBatch& batch, int64_t offset, int64_t length) {
  RecordBatch out{batch.schema, length, {}};
  out.columns.reserve(batch.columns.size());
  for (const auto& column : batch.columns) out.columns.push_back(slice(column, offset, length));
  return out;
}

}  // namespace ombrix::arrow
