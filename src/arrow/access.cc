/*
 * Finds where a logical element of a decoded array lies in its buffers or children. Most functions
 * switch on the type id and add the array's offset to i, so slices that share buffers read their
 * own rows. Types that a function does not handle mostly give an empty or zero result rather than
 * an error.
 */
#include "arrow/access.h"

#include <algorithm>
#include <cmath>

namespace ombrix::arrow {

// Subnormals have no implicit leading bit, so 0x0001 becomes 2^-24. Normal values add it as 0x400:
// 0x3c00 has exponent 15 and gives 1024 * 2^-10 = 1. The sign is applied last, so 0x8000 yields
// negative zero.
float half_to_float(uint16_t half) {
  const int sign = (half >> 15) & 1;
  const int exponent = (half >> 10) & 0x1f;
  const int mantissa = half & 0x3ff;
  float value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    value = std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
  }
  return sign ? -value : value;
}

std::string_view binary_value(const ArrayData& a, int64_t i) {
  switch (a.type->id) {
    case TypeId::Utf8:
    case TypeId::Binary:
      return utf8_value(a, i);
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      return large_utf8_value(a, i);
    case TypeId::Utf8View:
    case TypeId::BinaryView:
      return view_value(a, i);
    case TypeId::FixedSizeBinary: {
      const size_t width = static_cast<size_t>(a.type->byte_width);
      return {reinterpret_cast<const char*>(a.buffers[1].data()) + (a.offset + i) * width, width};
    }
    default:
      return {};
  }
}

std::pair<int64_t, int64_t> list_range(const ArrayData& a, int64_t i) {
  switch (a.type->id) {
    case TypeId::List:
    case TypeId::Map: {
      const int32_t* off = values<int32_t>(a);
      return {off[i], off[i + 1]};
    }
    case TypeId::LargeList: {
      const int64_t* off = values<int64_t>(a);
      return {off[i], off[i + 1]};
    }
    case TypeId::ListView: {
      const int32_t start = values<int32_t>(a)[i];
      // values() adds a.offset for buffer 1 only, so the sizes in buffer 2 need it added by hand.
      return {start, start + a.buffers[2].as<int32_t>()[a.offset + i]};
    }
    case TypeId::LargeListView: {
      const int64_t start = values<int64_t>(a)[i];
      return {start, start + a.buffers[2].as<int64_t>()[a.offset + i]};
    }
    case TypeId::FixedSizeList: {
      const int64_t size = a.type->list_size;
      // No offsets are stored: with size 3, offset 2 and i = 1 the range is [9, 12).
      return {(a.offset + i) * size, (a.offset + i + 1) * size};
    }
    default:
      return {0, 0};
  }
}

int64_t dictionary_index(const ArrayData& a, int64_t i) {
  switch (a.type->index_type->id) {
    case TypeId::Int8:
      return values<int8_t>(a)[i];
    case TypeId::UInt8:
      return values<uint8_t>(a)[i];
    case TypeId::Int16:
      return values<int16_t>(a)[i];
    case TypeId::UInt16:
      return values<uint16_t>(a)[i];
    case TypeId::Int32:
      return values<int32_t>(a)[i];
    case TypeId::UInt32:
      return values<uint32_t>(a)[i];
    case TypeId::Int64:
      return values<int64_t>(a)[i];
    case TypeId::UInt64:
      return static_cast<int64_t>(values<uint64_t>(a)[i]);
    default:
      return 0;
  }
}

std::pair<int, int64_t> union_child(const ArrayData& a, int64_t i) {
  const int8_t code = a.buffers[0].as<int8_t>()[a.offset + i];
  const auto& codes = a.type->type_codes;
  // Type codes need not equal child positions: with codes {5, 7}, code 7 selects child 1.
  const int child = static_cast<int>(std::find(codes.begin(), codes.end(), code) - codes.begin());
  if (a.type->union_mode == UnionMode::Dense) return {child, a.buffers[1].as<int32_t>()[a.offset + i]};
  return {child, a.offset + i};
}

template <class T>
static int64_t find_run(const ArrayData& run_ends, int64_t logical) {
  // For run ends {3, 5, 9}, index 2 lies in run 0 and index 3 in run 1, since an end is exclusive.
  // The binary search needs ascending ends.
  const T* ends = values<T>(run_ends);
  // The first run whose end is past the logical index.
  return std::upper_bound(ends, ends + run_ends.length, static_cast<T>(logical)) - ends;
}

int64_t run_end_physical_index(const ArrayData& a, int64_t i) {
  const ArrayData& run_ends = *a.children[0];
  // Run ends count from the start of the unsliced array, so the slice offset is added before the
  // search.
  const int64_t logical = a.offset + i;
  switch (run_ends.type->id) {
    case TypeId::Int16:
      return find_run<int16_t>(run_ends, logical);
    case TypeId::Int32:
      return find_run<int32_t>(run_ends, logical);
    default:
      return find_run<int64_t>(run_ends, logical);
  }
}

}  // namespace ombrix::arrow
