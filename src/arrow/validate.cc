/*
 * Checks one array's buffers, children and indices before other code reads through them.
 * validate_array rejects negative lengths, then picks the checks by layout; each helper first
 * proves that a buffer is long enough and only then reads its contents. Children are checked only
 * for what the parent needs of them, so they must have been validated before their parent. Buffer
 * sizes are measured to offset + length, because a slice shares the buffers of the whole array.
 * The first fault found is returned, prefixed with the array's type.
 */
#include "arrow/validate.h"

#include <algorithm>
#include <string>

#include "arrow/access.h"

namespace ombrix::arrow {
namespace {

Error fault(const ArrayData& a, const std::string& what) { return make_error(a.type->to_string() + " array: " + what); }

Result<void> need_buffers(const ArrayData& a, size_t count) {
  if (a.buffers.size() < count) return fault(a, "missing buffers");
  return {};
}

// Buffer must hold `count` values of `bits` bits each.
Result<void> need_bits(const ArrayData& a, const Buffer& b, int64_t count, int64_t bits, const char* what) {
  // The product is taken in 128 bits because count comes from the input and could overflow 64.
  // Bits round up to whole bytes: 10 validity bits need (10 + 7) / 8 = 2 bytes.
  const __int128 needed = (static_cast<__int128>(count) * bits + 7) / 8;
  if (needed > static_cast<__int128>(b.size())) {
    return fault(a, std::string(what) + " buffer of " + std::to_string(b.size()) + " bytes is too short for " +
                        std::to_string(count) + " values");
  }
  return {};
}

Result<void> check_validity(const ArrayData& a) {
  if (a.buffers[0].empty()) {
    // An absent bitmap means that all entries are valid, so the count must be exactly 0; a
    // negative count is rejected here too.
    if (a.null_count != 0) return fault(a, "nulls without a validity bitmap");
    return {};
  }
  return need_bits(a, a.buffers[0], a.offset + a.length, 1, "validity");
}

// Offsets of a variable-size layout: within their buffer, monotonic, ending within `limit`.
template <class T>
Result<void> check_offsets(const ArrayData& a, int64_t limit, const char* what) {
  // An empty array may leave its offsets buffer out. Otherwise n entries need n + 1 offsets, the
  // last one closing the final entry.
  if (a.length == 0 && a.buffers[1].empty()) return {};
  OMBRIX_RETURN_NOT_OK(need_bits(a, a.buffers[1], a.offset + a.length + 1, sizeof(T) * 8, "offsets"));
  const T* off = a.buffers[1].as<T>() + a.offset;
  // With the first offset not negative and none decreasing, the rest are not negative either, and
  // only the last needs comparing with the limit. For a limit of 7, offsets 0, 3, 3, 7 pass and 0,
  // 3, 3, 8 fail. Offsets of null entries are held to the same rule.
  if (off[0] < 0) return fault(a, "negative offset");
  // One branch-free pass (it vectorises); the position is looked for only on failure.
  bool decreasing = false;
  for (int64_t i = 0; i < a.length; ++i) decreasing |= off[i + 1] < off[i];
  if (decreasing) {
    for (int64_t i = 0; i < a.length; ++i) {
      if (off[i + 1] < off[i]) return fault(a, "offsets decrease at " + std::to_string(i));
    }
  }
  if (static_cast<int64_t>(off[a.length]) > limit) {
    return fault(a, "offsets run past the " + std::to_string(limit) + " " + what);
  }
  return {};
}

// Unlike plain lists, views may overlap or come in any order, so each is checked alone and n
// entries need n offsets and n sizes, not n + 1. Null entries are skipped and may hold any offset
// and size.
template <class T>
Result<void> check_list_views(const ArrayData& a, int64_t child_length) {
  OMBRIX_RETURN_NOT_OK(need_bits(a, a.buffers[1], a.offset + a.length, sizeof(T) * 8, "offsets"));
  OMBRIX_RETURN_NOT_OK(need_bits(a, a.buffers[2], a.offset + a.length, sizeof(T) * 8, "sizes"));
  const T* off = a.buffers[1].as<T>() + a.offset;
  const T* size = a.buffers[2].as<T>() + a.offset;
  for (int64_t i = 0; i < a.length; ++i) {
    if (!is_valid(a, i)) continue;
    // The sum is taken in 128 bits, as two large int64 values would overflow. With a child of 10,
    // offset 6 and size 4 fit, while offset 7 and size 4 reach 11 and fail.
    if (off[i] < 0 || size[i] < 0 || static_cast<__int128>(off[i]) + size[i] > child_length) {
      return fault(a, "list view " + std::to_string(i) + " lies outside its child");
    }
  }
  return {};
}

// Each view is 16 bytes: a length first, then either up to 12 bytes of inline data or, for longer
// values, a prefix, a buffer index at byte 8 and an offset at byte 12. The prefix is not compared
// with the data.
Result<void> check_views(const ArrayData& a) {
  OMBRIX_RETURN_NOT_OK(need_bits(a, a.buffers[1], a.offset + a.length, 128, "views"));
  // Buffers 0 and 1 are the validity bitmap and the views. The caller has made sure that both
  // exist, or this unsigned subtraction would wrap.
  const size_t data_buffers = a.buffers.size() - 2;
  for (int64_t i = 0; i < a.length; ++i) {
    if (!is_valid(a, i)) continue;
    const uint8_t* v = a.buffers[1].data() + (a.offset + i) * 16;
    int32_t len, index, offset;
    std::memcpy(&len, v, 4);
    if (len < 0) return fault(a, "negative view length at " + std::to_string(i));
    // An inline value refers to no data buffer, so the bytes that would be its index and offset
    // are text and must not be read as such.
    if (len <= 12) continue;
    std::memcpy(&index, v + 8, 4);
    std::memcpy(&offset, v + 12, 4);
    if (index < 0 || static_cast<size_t>(index) >= data_buffers) {
      return fault(a, "view " + std::to_string(i) + " names data buffer " + std::to_string(index) + " of " +
                          std::to_string(data_buffers));
    }
    // Both parts are widened to 64 bits before the addition, since two int32 values near their
    // maximum would overflow.
    if (offset < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(len) > a.buffers[2 + index].size()) {
      return fault(a, "view " + std::to_string(i) + " lies outside its data buffer");
    }
  }
  return {};
}

// A parent's offset is not applied to its children, so callers pass offset + length: a struct with
// offset 2 and length 5 needs children of at least 7.
Result<void> check_children_cover(const ArrayData& a, int64_t needed) {
  for (const ArrayPtr& child : a.children) {
    if (child->length < needed) return fault(a, "child shorter than its parent");
  }
  return {};
}

Result<void> check_union(const ArrayData& a) {
  const DataType& t = *a.type;
  if (a.children.size() != t.children.size()) return fault(a, "wrong number of children");
  OMBRIX_RETURN_NOT_OK(need_bits(a, a.buffers[0], a.offset + a.length, 8, "type ids"));
  // Maps a type code to its child's position, with -1 for codes not in use. With type codes 5 and
  // 7, code 7 gives child 1 and code 6 is reported as unknown.
  int child_of_code[128];
  std::fill(std::begin(child_of_code), std::end(child_of_code), -1);
  for (size_t c = 0; c < t.type_codes.size(); ++c) child_of_code[t.type_codes[c]] = static_cast<int>(c);
  const int8_t* codes = a.buffers[0].as<int8_t>() + a.offset;
  const bool dense = t.union_mode == UnionMode::Dense;
  const int32_t* offsets = nullptr;
  if (dense) {
    OMBRIX_RETURN_NOT_OK(need_bits(a, a.buffers[1], a.offset + a.length, 32, "offsets"));
    offsets = a.buffers[1].as<int32_t>() + a.offset;
  } else {
    // A sparse union reads position i of the chosen child, so each child must be as long as the
    // union. A dense one reads through its offsets, checked one by one below.
    OMBRIX_RETURN_NOT_OK(check_children_cover(a, a.offset + a.length));
  }
  for (int64_t i = 0; i < a.length; ++i) {
    const int8_t code = codes[i];
    // Negative codes are turned away before the lookup, which has room for 0 to 127 only.
    const int child = code < 0 ? -1 : child_of_code[code];
    if (child < 0) return fault(a, "unknown type id " + std::to_string(code) + " at " + std::to_string(i));
    if (dense && (offsets[i] < 0 || offsets[i] >= a.children[child]->length)) {
      return fault(a, "offset " + std::to_string(i) + " lies outside its child");
    }
  }
  return {};
}

template <class T>
Result<void> check_run_ends(const ArrayData& a, const ArrayData& ends) {
  const T* e = values<T>(ends);
  for (int64_t i = 0; i < ends.length; ++i) {
    // The first end is compared with 0 and each later one with its predecessor, so no run is empty
    // and a search by position can rely on strict order.
    if (e[i] <= (i ? e[i - 1] : 0)) return fault(a, "run ends must be positive and increasing");
  }
  // Run ends count from the start of the unsliced array, so the last must reach offset + length.
  // Ends 3, 5, 9 cover offset 2 with length 7, but not length 8. An empty array needs no runs.
  if (a.length > 0 && (ends.length == 0 || static_cast<int64_t>(e[ends.length - 1]) < a.offset + a.length)) {
    return fault(a, "runs end before the array does");
  }
  return {};
}

Result<void> check_run_end_encoded(const ArrayData& a) {
  if (a.children.size() != 2) return fault(a, "needs run ends and values");
  if (a.null_count != 0) return fault(a, "nulls belong to the values, not the runs");
  const ArrayData& ends = *a.children[0];
  if (ends.null_count != 0) return fault(a, "null run end");
  // Each run takes the value at its own position, so values beyond the last run are allowed but
  // missing ones are not.
  if (a.children[1]->length < ends.length) return fault(a, "fewer values than runs");
  switch (ends.type->id) {
    case TypeId::Int16:
      return check_run_ends<int16_t>(a, ends);
    case TypeId::Int32:
      return check_run_ends<int32_t>(a, ends);
    case TypeId::Int64:
      return check_run_ends<int64_t>(a, ends);
    default:
      return fault(a, "run ends must be int16, int32 or int64");
  }
}

template <class T>
bool indices_in_range(const ArrayData& a, int64_t size) {
  const T* v = values<T>(a);
  // Negative indices become huge as unsigned, so one comparison covers both ends.
  bool outside = false;
  for (int64_t i = 0; i < a.length; ++i) {
    outside |= static_cast<uint64_t>(static_cast<int64_t>(v[i])) >= static_cast<uint64_t>(size);
  }
  return !outside;
}

bool all_indices_in_range(const ArrayData& a, int64_t size) {
  switch (a.type->index_type->id) {
    case TypeId::Int8:
      return indices_in_range<int8_t>(a, size);
    case TypeId::UInt8:
      return indices_in_range<uint8_t>(a, size);
    case TypeId::Int16:
      return indices_in_range<int16_t>(a, size);
    case TypeId::UInt16:
      return indices_in_range<uint16_t>(a, size);
    case TypeId::Int32:
      return indices_in_range<int32_t>(a, size);
    case TypeId::UInt32:
      return indices_in_range<uint32_t>(a, size);
    case TypeId::Int64:
      return indices_in_range<int64_t>(a, size);
    default:
      // UInt64 is handled here. Its values survive the trip through int64 unchanged, so very large
      // ones still compare as too big.
      return indices_in_range<uint64_t>(a, size);
  }
}

Result<void> check_dictionary(const ArrayData& a) {
  if (a.dictionary == nullptr) return fault(a, "no dictionary");
  const int64_t size = a.dictionary->length;
  // Nulls may hold any index, so the fast pass only decides when it finds nothing outside.
  if (all_indices_in_range(a, size)) return {};
  // The slow pass looks again at valid entries only. With a dictionary of 3, a null entry holding
  // 99 fails the fast pass and is skipped here, while a valid 99 is reported with its position.
  for (int64_t i = 0; i < a.length; ++i) {
    if (!is_valid(a, i)) continue;
    const int64_t index = dictionary_index(a, i);
    if (index < 0 || index >= size) {
      return fault(a, "index " + std::to_string(index) + " at " + std::to_string(i) + " is outside the dictionary of " +
                          std::to_string(size));
    }
  }
  return {};
}

// Lists of every kind: one child, which their offsets (and sizes) stay within.
template <class T, bool kViews>
Result<void> check_list(const ArrayData& a) {
  // The count includes the validity bitmap: views have offsets and sizes after it, plain lists
  // only offsets.
  OMBRIX_RETURN_NOT_OK(need_buffers(a, kViews ? 3 : 2));
  if (a.children.size() != 1) return fault(a, "needs one child");
  if constexpr (kViews) {
    return check_list_views<T>(a, a.children[0]->length);
  } else {
    return check_offsets<T>(a, a.children[0]->length, "child values");
  }
}

template <class T>
Result<void> check_binary(const ArrayData& a) {
  OMBRIX_RETURN_NOT_OK(need_buffers(a, 3));
  // Offsets count bytes of the third buffer, so its size is their limit.
  return check_offsets<T>(a, static_cast<int64_t>(a.buffers[2].size()), "data bytes");
}

}  // namespace

Result<void> validate_array(const ArrayData& a) {
  if (a.length < 0 || a.offset < 0) return fault(a, "negative length or offset");
  const DataType& t = *a.type;
  const int64_t end = a.offset + a.length;
  switch (t.id) {
    // Null, Union and RunEndEncoded return before the bitmap check because these layouts have no
    // validity bitmap; for a union, buffer 0 holds the type ids.
    case TypeId::Null:
      return {};
    case TypeId::Union:
      OMBRIX_RETURN_NOT_OK(need_buffers(a, t.union_mode == UnionMode::Dense ? 2 : 1));
      return check_union(a);
    case TypeId::RunEndEncoded:
      return check_run_end_encoded(a);
    default:
      break;
  }
  OMBRIX_RETURN_NOT_OK(need_buffers(a, 1));
  OMBRIX_RETURN_NOT_OK(check_validity(a));
  switch (t.id) {
    case TypeId::Utf8:
    case TypeId::Binary:
      return check_binary<int32_t>(a);
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      return check_binary<int64_t>(a);
    case TypeId::Utf8View:
    case TypeId::BinaryView:
      OMBRIX_RETURN_NOT_OK(need_buffers(a, 2));
      return check_views(a);
    case TypeId::List:
    case TypeId::Map:
      return check_list<int32_t, false>(a);
    case TypeId::LargeList:
      return check_list<int64_t, false>(a);
    case TypeId::ListView:
      return check_list<int32_t, true>(a);
    case TypeId::LargeListView:
      return check_list<int64_t, true>(a);
    case TypeId::FixedSizeList:
      if (a.children.size() != 1) return fault(a, "needs one child");
      // The list at position i starts at i * list_size in the child, so offset 2 and length 4 with
      // lists of 3 need 18 child values. The product is taken in 128 bits against overflow.
      if (a.children[0]->length < static_cast<__int128>(end) * t.list_size) return fault(a, "child too short");
      return {};
    case TypeId::Struct:
      if (a.children.size() != t.children.size()) return fault(a, "wrong number of children");
      return check_children_cover(a, end);
    case TypeId::Dictionary:
      OMBRIX_RETURN_NOT_OK(need_buffers(a, 2));
      // The index buffer has to be long enough before check_dictionary reads it.
      OMBRIX_RETURN_NOT_OK(need_bits(a, a.buffers[1], end, t.bit_width(), "indices"));
      return check_dictionary(a);
    default:
      OMBRIX_RETURN_NOT_OK(need_buffers(a, 2));
      // Fixed-width values, Booleans included, are measured in bits: Int32 with offset 2 and
      // length 5 needs 28 bytes.
      return need_bits(a, a.buffers[1], end, t.bit_width(), "values");
  }
}

}  // namespace ombrix::arrow
