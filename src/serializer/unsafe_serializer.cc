#include "serializer/unsafe_serializer.h"

#include "arrow/array.h"
#include "serializer/convert/unsafe_columns.h"
#include "serializer/row_source.h"

namespace ombrix {

BatchOutcome serialize_unsafe_batches(const BatchGroup& group) {
  auto converted = convert::convert_unsafe_batch(group);
  if (converted.index() == 1) return std::get<1>(std::move(converted));
  return std::make_shared<const RowSource>(std::get<0>(std::move(converted)));
}

}  // namespace ombrix
