// Small hand-built Arrow arrays for the serializer tests.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/array.h"
#include "arrow/type.h"
#include "serializer/convert/column.h"

namespace ombrix::fixtures {

using arrow::ArrayData;
using arrow::ArrayPtr;
using arrow::Buffer;
using arrow::TypeId;
using arrow::TypePtr;

template <class T>
using Opt = std::optional<T>;

// Callers pass local vectors and strings that are gone once they return, so the buffer must hold
// its own copy.
inline Buffer bytes_of(const void* data, size_t size) { return Buffer::copy_of(data, size); }

template <class T>
Buffer buffer_of(const std::vector<T>& values) {
  // The size is in bytes, not elements. std::vector<bool> has no data(), which is why bit columns
  // are packed into uint8_t before they come here.
  return bytes_of(values.data(), values.size() * sizeof(T));
}

// A validity bitmap, or an empty buffer when every value is present.
inline Buffer validity(const std::vector<bool>& present, int64_t* null_count) {
  // Rounds up to whole bytes, so 9 values take (9 + 7) / 8 = 2. Arrow counts bits from the least
  // significant: value 10 is bit 2 of byte 1. A set bit means present.
  std::vector<uint8_t> bits((present.size() + 7) / 8, 0);
  *null_count = 0;
  for (size_t i = 0; i < present.size(); ++i) {
    if (present[i]) {
      bits[i / 8] |= uint8_t(1u << (i % 8));
    } else {
      ++*null_count;
    }
  }
  return *null_count == 0 ? Buffer() : buffer_of(bits);
}

template <class T>
std::vector<bool> presence(const std::vector<Opt<T>>& values) {
  // Drops the values and keeps their presence, so that validity() can serve arrays of different
  // value types.
  std::vector<bool> out;
  for (const auto& v : values) out.push_back(v.has_value());
  return out;
}

// Stores what it is given without checking it, so the caller must make length, null count and
// buffers agree. Buffers go in Arrow's order for the type: validity first, then offsets, views or
// values, then text data.
inline ArrayPtr make(TypePtr type, int64_t length, int64_t null_count, std::vector<Buffer> buffers,
                     std::vector<ArrayPtr> children = {}, ArrayPtr dictionary = nullptr) {
  auto a = std::make_shared<ArrayData>();
  a->type = std::move(type);
  a->length = length;
  a->null_count = null_count;
  a->buffers = std::move(buffers);
  a->children = std::move(children);
  a->dictionary = std::move(dictionary);
  return a;
}

// Fixed-width values stored as T (integers, floats, dates, times, dictionary keys).
template <class T>
ArrayPtr fixed(TypePtr type, const std::vector<Opt<T>>& values) {
  std::vector<T> raw;
  // A null still takes a slot, filled with T{}, so that later values keep their row: {1, null, -3}
  // is stored as 1, 0, -3.
  for (const auto& v : values) raw.push_back(v.value_or(T{}));
  int64_t nulls = 0;
  Buffer bits = validity(presence(values), &nulls);
  return make(std::move(type), values.size(), nulls, {bits, buffer_of(raw)});
}

inline ArrayPtr booleans(const std::vector<Opt<bool>>& values) {
  // Boolean values are bit-packed like the validity bitmap. A null and a false both leave the
  // value bit clear; they differ only in the validity bit.
  std::vector<uint8_t> raw((values.size() + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].value_or(false)) raw[i / 8] |= uint8_t(1u << (i % 8));
  }
  int64_t nulls = 0;
  Buffer bits = validity(presence(values), &nulls);
  return make(arrow::make_type(TypeId::Boolean), values.size(), nulls, {bits, buffer_of(raw)});
}

// Utf8 (int32 offsets) or LargeUtf8 (int64 offsets).
template <class Offset = int32_t>
ArrayPtr texts(const std::vector<Opt<std::string>>& values) {
  // There is one more offset than there are values, and row i spans offsets[i] to offsets[i + 1].
  // A null repeats the last offset, as an empty text does, so only the bitmap tells them apart:
  // {"a", null, "c"} gives 0, 1, 1, 2.
  std::vector<Offset> offsets{0};
  std::string data;
  for (const auto& v : values) {
    if (v) data += *v;
    offsets.push_back(static_cast<Offset>(data.size()));
  }
  int64_t nulls = 0;
  Buffer bits = validity(presence(values), &nulls);
  TypePtr type = arrow::make_type(sizeof(Offset) == 4 ? TypeId::Utf8 : TypeId::LargeUtf8);
  return make(type, values.size(), nulls, {bits, buffer_of(offsets), bytes_of(data.data(), data.size())});
}

// Utf8View: values up to 12 bytes inline, longer ones in one data buffer.
inline ArrayPtr text_views(const std::vector<Opt<std::string>>& values) {
  // Each view takes 16 bytes and starts with the length as an int32. Zero filling gives a null row
  // a zero view and pads short texts.
  std::vector<uint8_t> views(values.size() * 16, 0);
  std::string data;
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i]) continue;
    const std::string& v = *values[i];
    uint8_t* view = views.data() + i * 16;
    const int32_t len = static_cast<int32_t>(v.size());
    std::memcpy(view, &len, 4);
    if (v.size() <= 12) {
      std::memcpy(view + 4, v.data(), v.size());
    } else {
      // A long text keeps its first 4 bytes in the view, then a buffer index and an offset. The
      // index counts data buffers only, so 0 means the third buffer of this array. After a first
      // long text of 13 bytes, the next one gets offset 13.
      const int32_t index = 0, offset = static_cast<int32_t>(data.size());
      std::memcpy(view + 4, v.data(), 4);
      std::memcpy(view + 8, &index, 4);
      std::memcpy(view + 12, &offset, 4);
      data += v;
    }
  }
  int64_t nulls = 0;
  Buffer bits = validity(presence(values), &nulls);
  return make(arrow::make_type(TypeId::Utf8View), values.size(), nulls,
              {bits, buffer_of(views), bytes_of(data.data(), data.size())});
}

// List or LargeList over child; each element is the child range [first, second), or null.
template <class Offset = int32_t>
ArrayPtr list_of(ArrayPtr child, const std::vector<Opt<std::pair<Offset, Offset>>>& ranges) {
  std::vector<Offset> offsets{0};
  // Only the end of a range is read; its start is taken to be the previous end. Ranges must
  // therefore follow on from each other, beginning at 0: {0,2}, null, {2,3}, {3,3} gives offsets
  // 0, 2, 2, 3, 3.
  for (const auto& r : ranges) offsets.push_back(r ? r->second : offsets.back());
  int64_t nulls = 0;
  Buffer bits = validity(presence(ranges), &nulls);
  TypeId id = sizeof(Offset) == 4 ? TypeId::List : TypeId::LargeList;
  TypePtr type = arrow::list_type(id, arrow::make_field("item", child->type));
  return make(type, ranges.size(), nulls, {bits, buffer_of(offsets)}, {child});
}

inline ArrayPtr dictionary_of(ArrayPtr values, const std::vector<Opt<int32_t>>& keys) {
  ArrayPtr indices = fixed<int32_t>(arrow::make_type(TypeId::Int32), keys);
  // Copies the key array and changes its type, so length, nulls and buffers remain those of the
  // keys. Keys are not checked against the number of values. A row can be null through its key or
  // through the value it selects.
  auto a = std::make_shared<ArrayData>(*indices);
  a->type = arrow::dictionary_type(arrow::make_type(TypeId::Int32), values->type);
  a->dictionary = values;
  return a;
}

// The length comes from `present`, so each child must have that many rows. A child's nulls stay in
// its own bitmap, apart from those of the struct.
inline ArrayPtr struct_of(std::vector<std::pair<std::string, ArrayPtr>> members, const std::vector<bool>& present) {
  std::vector<arrow::FieldPtr> fields;
  std::vector<ArrayPtr> children;
  for (auto& [name, child] : members) {
    fields.push_back(arrow::make_field(name, child->type));
    children.push_back(child);
  }
  int64_t nulls = 0;
  Buffer bits = validity(present, &nulls);
  return make(arrow::struct_type(fields), present.size(), nulls, {bits}, children);
}

inline std::shared_ptr<const arrow::RecordBatch> batch_of(std::vector<std::pair<std::string, ArrayPtr>> columns) {
  auto schema = std::make_shared<arrow::Schema>();
  auto batch = std::make_shared<arrow::RecordBatch>();
  // The row count is taken from the last column, so the columns must be equally long. Repeated
  // names are kept as separate columns, which lets a test pass two columns called "x".
  for (auto& [name, column] : columns) {
    schema->fields.push_back(arrow::make_field(name, column->type));
    batch->columns.push_back(column);
    batch->num_rows = column->length;
  }
  batch->schema = schema;
  return batch;
}

// A converted value as text, marked by kind: n:1.5 (number), i:-3 (exact
// signed), u:7 (exact unsigned), big:7 (BigInt), "x" (text).
inline std::string render(const convert::Column& c, size_t i) {
  using convert::CellKind;
  // Checked before the kind, so the cases below read only valid rows. A Constant column shows its
  // text on a null row only if the column reports that row as valid.
  if (c.kind == CellKind::Null || !c.is_valid(i)) return "null";
  char number[64];
  switch (c.kind) {
    case CellKind::Constant:
      return "\"" + std::string(c.bytes) + "\"";
    case CellKind::Boolean:
      return c.flags[i] ? "true" : "false";
    case CellKind::Number:
      // 17 significant digits tell any two doubles apart, so a value that is off by the smallest
      // step still fails the comparison.
      std::snprintf(number, sizeof number, "n:%.17g", c.numbers[i]);
      return number;
    case CellKind::Int64:
      // Signed and unsigned kinds share the same unsigned storage, so the cast is needed to get -3
      // back instead of 18446744073709551613.
      return "i:" + std::to_string(static_cast<int64_t>(c.integers[i]));
    case CellKind::UInt64:
      return "u:" + std::to_string(c.integers[i]);
    case CellKind::BigUInt64:
      return "big:" + std::to_string(c.integers[i]);
    case CellKind::Text:
      return "\"" + std::string(c.text(i)) + "\"";
    case CellKind::List: {
      std::string out = "[";
      // The offsets index the child's rows directly, and the child renders its own nulls. Equal
      // offsets give "[]", while a null list has already returned "null" above.
      for (uint64_t j = c.offsets[i]; j < c.offsets[i + 1]; ++j) {
        out += (j > c.offsets[i] ? "," : "") + render(*c.child, j);
      }
      return out + "]";
    }
    case CellKind::Struct: {
      std::string out = "{";
      // Members are columns as long as the struct, so they are read at the same row i. Names are
      // matched to them by position in the shape.
      for (size_t k = 0; k < c.fields.size(); ++k) {
        out += (k ? "," : "") + c.shape->names[k] + ":" + render(c.fields[k], i);
      }
      return out + "}";
    }
    // A kind not handled above gives a text that will not match a real expected value, so the test
    // fails visibly.
    default:
      return "?";
  }
}

inline std::vector<std::string> render_all(const convert::Column& c) {
  std::vector<std::string> out;
  for (size_t i = 0; i < c.length; ++i) out.push_back(render(c, i));
  return out;
}

}  // namespace ombrix::fixtures
