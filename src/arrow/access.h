// Cheap per-value accessors for consumers of decoded arrays. The decoder has validated
// every offset, view and index, so these do no range checks of their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "arrow/array.h"

namespace ombrix::arrow {

inline bool get_bit(const uint8_t* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }

// False for nulls; a Null array has only nulls. Union and RunEndEncoded arrays have no
// validity of their own: ask the selected child.
inline bool is_valid(const ArrayData& a, int64_t i) {
  if (a.type->id == TypeId::Null) return false;
  if (a.null_count == 0 || a.buffers.empty() || a.buffers[0].empty()) return true;
  return get_bit(a.buffers[0].data(), a.offset + i);
}
inline bool is_null(const ArrayData& a, int64_t i) { return !is_valid(a, i); }

// Fixed-width values (integers, floats, dates, times, timestamps, durations, dictionary
// indices): values<T>(a)[i] is element i. Buffers are aligned to their value width.
template <class T>
inline const T* values(const ArrayData& a) {
  return a.buffers[1].as<T>() + a.offset;
}

inline bool bool_value(const ArrayData& a, int64_t i) { return get_bit(a.buffers[1].data(), a.offset + i); }

// IEEE 754 half precision widened exactly to single precision.
float half_to_float(uint16_t half);
inline float float16_value(const ArrayData& a, int64_t i) { return half_to_float(values<uint16_t>(a)[i]); }

// Decimal128 as its unscaled two's complement integer.
inline __int128 decimal128_value(const ArrayData& a, int64_t i) {
  __int128 v;
  std::memcpy(&v, a.buffers[1].data() + (a.offset + i) * 16, 16);
  return v;
}
// Decimal256 as four little-endian 64-bit words, least significant first.
inline const uint8_t* decimal256_bytes(const ArrayData& a, int64_t i) {
  return a.buffers[1].data() + (a.offset + i) * 32;
}

// Bytes of element i of Utf8, LargeUtf8, Utf8View, Binary, LargeBinary, BinaryView and
// FixedSizeBinary arrays.
std::string_view binary_value(const ArrayData& a, int64_t i);

inline std::string_view utf8_value(const ArrayData& a, int64_t i) {
  const int32_t* off = values<int32_t>(a);
  return {reinterpret_cast<const char*>(a.buffers[2].data()) + off[i], static_cast<size_t>(off[i + 1] - off[i])};
}
inline std::string_view large_utf8_value(const ArrayData& a, int64_t i) {
  const int64_t* off = values<int64_t>(a);
  return {reinterpret_cast<const char*>(a.buffers[2].data()) + off[i], static_cast<size_t>(off[i + 1] - off[i])};
}
// A view: 4-byte length, then 12 inline bytes, or a 4-byte prefix, buffer index and offset.
inline std::string_view view_value(const ArrayData& a, int64_t i) {
  const uint8_t* v = a.buffers[1].data() + (a.offset + i) * 16;
  int32_t len;
  std::memcpy(&len, v, 4);
  if (len <= 12) return {reinterpret_cast<const char*>(v + 4), static_cast<size_t>(len)};
  int32_t index, offset;
  std::memcpy(&index, v + 8, 4);
  std::memcpy(&offset, v + 12, 4);
  return {reinterpret_cast<const char*>(a.buffers[2 + index].data()) + offset, static_cast<size_t>(len)};
}

// The child elements [first, second) of element i of List, LargeList, Map, FixedSizeList,
// ListView and LargeListView arrays.
std::pair<int64_t, int64_t> list_range(const ArrayData& a, int64_t i);

// Dictionary: the index of element i, whatever the index type, and the values it selects.
int64_t dictionary_index(const ArrayData& a, int64_t i);
inline const ArrayData& dictionary_values(const ArrayData& a) { return *a.dictionary; }

// Union: the child that element i selects and the element of that child.
std::pair<int, int64_t> union_child(const ArrayData& a, int64_t i);

// RunEndEncoded: the element of the values child that logical element i maps to.
int64_t run_end_physical_index(const ArrayData& a, int64_t i);

}  // namespace ombrix::arrow
