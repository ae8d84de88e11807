// Column writers: append Arrow array elements to a converted column. One
// writer per column (and per nested child), chosen once from the data type,
// so the per-value loops know their types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/array.h"
#include "kinds.h"
#include "serializer/convert/column.h"

namespace ombrix::convert {

class Writer {
 public:
  virtual ~Writer() = default;
  // Appends elements [begin, end) of array; nulls where the array has them.
  virtual void add_range(const arrow::ArrayData& array, int64_t begin, int64_t end) = 0;
  void add(const arrow::ArrayData& array, int64_t i) { add_range(array, i, i + 1); }
  virtual void add_null() = 0;
  virtual Column finish() = 0;
};
using WriterPtr = std::unique_ptr<Writer>;

// The same text for every value; with nulls_included a null gives the text too.
WriterPtr constant_writer(std::string text, bool nulls_included);
WriterPtr null_writer();
WriterPtr boolean_writer();
// Fixed-width values as numbers: every integer, float, date and time type.
WriterPtr number_writer(arrow::TypeId id);
// Integer-like values kept exact: kind Int64 for signed sources, UInt64 or
// BigUInt64 for unsigned ones.
WriterPtr integer_writer(arrow::TypeId id, CellKind kind);
// 64-bit integers and the counts of time-like types as BigInts (mode
// BigInt) or decimal text (mode String); Auto is each caller's own rule.
WriterPtr wide_integer_writer(arrow::TypeId id, Int64Mode mode);
// Utf8, LargeUtf8 and Utf8View values as text.
WriterPtr text_writer(arrow::TypeId id);
// Integer values as text with "_" and a unit suffix ("1000_ms").
WriterPtr time_text_writer(arrow::TypeId id, std::string suffix);
// Decimal128 and Decimal256 as text with the point placed by the scale.
WriterPtr decimal_writer(arrow::TypeId id, int32_t scale);
// Any list kind (and Map, as a list of its entries): arrays of the child's values.
WriterPtr list_writer(WriterPtr child);
// A struct as an object: fields[k] writes child source[k].
WriterPtr struct_writer(std::shared_ptr<const RowShape> shape, std::vector<size_t> sources,
                        std::vector<WriterPtr> fields);
// The values that the keys select; null keys give null.
WriterPtr dictionary_writer(WriterPtr values);
// The same for text values (Utf8, LargeUtf8, Utf8View): one entry per key used.
WriterPtr dictionary_text_writer(arrow::TypeId value_id);
// The values that the runs select.
WriterPtr run_end_writer(WriterPtr values);

inline bool is_text(arrow::TypeId id) {
  return id == arrow::TypeId::Utf8 || id == arrow::TypeId::LargeUtf8 || id == arrow::TypeId::Utf8View;
}

}  // namespace ombrix::convert
