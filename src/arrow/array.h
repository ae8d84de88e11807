// Arrays and record batches: views into shared buffers, laid out as in the Arrow columnar format.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "arrow/buffer.h"
#include "arrow/type.h"

namespace ombrix::arrow {

struct ArrayData;
using ArrayPtr = std::shared_ptr<const ArrayData>;

// Buffers by type (index 0 is the validity bitmap where the type has one; an empty
// validity buffer means every value is valid):
//   Null: none
//   Boolean, fixed-width, Dictionary (the indices): validity, values
//   Utf8, Binary, LargeUtf8, LargeBinary: validity, offsets, data
//   Utf8View, BinaryView: validity, views, data buffers...
//   FixedSizeBinary: validity, data
//   List, LargeList, Map: validity, offsets (+ one child)
//   ListView, LargeListView: validity, offsets, sizes (+ one child)
//   FixedSizeList, Struct: validity (+ children)
//   Union: type codes, (Dense) offsets (+ children)
//   RunEndEncoded: none (+ children run_ends, values)
// Element i of the array is element offset + i of its buffers. Struct and sparse Union
// children are read at the parent's offset + i; lists address their child through offsets.
struct ArrayData {
  TypePtr type;
  int64_t length = 0;
  int64_t offset = 0;
  int64_t null_count = 0;  // -1: not counted (a slice); the validity bitmap decides
  std::vector<Buffer> buffers;
  std::vector<ArrayPtr> children;
  ArrayPtr dictionary;  // Dictionary: the values that the indices select
};

// A view of rows [offset, offset + length) of array; the caller has checked the range.
ArrayPtr slice(const ArrayPtr& array, int64_t offset, int64_t length);

struct RecordBatch {
  SchemaPtr schema;
  int64_t num_rows = 0;
  std::vector<ArrayPtr> columns;  // one per schema field
};

// A view of rows [offset, offset + length) of every column.
RecordBatch slice(const RecordBatch& batch, int64_t offset, int64_t length);

}  // namespace ombrix::arrow
