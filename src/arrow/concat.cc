/*
 * Extends a dictionary array by a delta, writing the new values behind the old ones in blocks that
 * successive arrays share. append checks the type and offsets, then append_validity fills block 0
 * and append_values fills the blocks after it; each takes its room from reserve and gives the new
 * array slices of the blocks. Only the array made last may grow in place, because the bytes after
 * an older one may already belong to its successor.
 */
#include "arrow/concat.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "arrow/access.h"

namespace ombrix::arrow {
namespace {

// Goes bit by bit because source and destination may start at different positions within a byte.
// Bits count from the lowest: destination bit 10 is mask 4 of byte 1. Zeros are written as well as
// ones.
void copy_bits(const uint8_t* src, int64_t src_offset, uint8_t* dst, int64_t dst_offset, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t d = dst_offset + i;
    const uint8_t bit = static_cast<uint8_t>(1u << (d & 7));
    if (get_bit(src, src_offset + i)) {
      dst[d >> 3] |= bit;
    } else {
      dst[d >> 3] &= static_cast<uint8_t>(~bit);
    }
  }
}

void set_bits(uint8_t* dst, int64_t offset, int64_t count) {
  for (int64_t i = offset; i < offset + count; ++i) dst[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
}

bool supported(const DataType& t) {
  switch (t.id) {
    case TypeId::Null:
    case TypeId::Boolean:
    case TypeId::Utf8:
    case TypeId::Binary:
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      return true;
    // Refused by name: a Dictionary type has the bit width of its indices, so the default would
    // accept it and join indices that may refer to different dictionaries.
    case TypeId::Dictionary:
      return false;
    default:
      return t.bit_width() >= 8;
  }
}

}  // namespace

// When the block is too small, only the first `used` bytes move to the new one; arrays already
// handed out keep the old block alive through their slices. A need of 100 bytes gets a block of
// 200, so later small deltas fit without a copy.
uint8_t* DeltaStorage::reserve(size_t i, size_t used, size_t size) {
  Buffer& block = blocks_[i];
  if (block.size() >= size) return block.mutable_data();
  const Buffer old = block;
  block = Buffer::allocate(std::max<size_t>(2 * size, 64));
  if (used) std::memcpy(block.mutable_data(), old.data(), used);
  return block.mutable_data();
}

Result<void> DeltaStorage::append_validity(ArrayData& out, const ArrayData& a, const ArrayData& b) {
  out.null_count = a.null_count + b.null_count;
  if (out.null_count == 0) {
    out.buffers.emplace_back();
    return {};
  }
  const size_t bytes = static_cast<size_t>((out.length + 7) / 8);
  uint8_t* bits;
  size_t kept;
  // In place only if a has a bitmap that ends on a byte boundary: with 16 values, bytes 0 and 1
  // stay untouched and writing starts at byte 2. With 10 values the second byte is shared, so the
  // bitmap moves.
  if (a.null_count != 0 && a.length % 8 == 0) {
    kept = static_cast<size_t>(a.length / 8);
    bits = reserve(0, kept, bytes);
  } else {
    // The byte that a's last bits share is read through earlier arrays, so it is not
    // written again: the bitmap moves to a new block (dictionaries rarely hold nulls).
    const Buffer old = blocks_[0];
    blocks_[0] = Buffer();
    bits = reserve(0, 0, bytes);
    kept = a.null_count != 0 ? static_cast<size_t>((a.length + 7) / 8) : 0;
    if (kept) std::memcpy(bits, old.data(), kept);
  }
  std::memset(bits + kept, 0, bytes - kept);
  // Without nulls a had no bitmap to copy, so its values are marked valid here.
  if (a.null_count == 0) set_bits(bits, 0, a.length);
  if (b.null_count != 0) {
    copy_bits(b.buffers[0].data(), b.offset, bits, a.length, b.length);
  } else {
    set_bits(bits, a.length, b.length);
  }
  out.buffers.push_back(blocks_[0].slice(0, bytes));
  return {};
}

template <class T>
Result<void> DeltaStorage::append_binary(ArrayData& out, const ArrayData& a, const ArrayData& b) {
  const T a_end = a.length ? a.buffers[1].as<T>()[a.length] : 0;  // arrays made here start at 0
  const T* b_off = b.length ? b.buffers[1].as<T>() + b.offset : nullptr;
  const T b_lo = b.length ? b_off[0] : 0;
  const T b_hi = b.length ? b_off[b.length] : 0;
  // Summed in 128 bits so that the check itself cannot overflow, even with 64-bit offsets.
  const __int128 total = static_cast<__int128>(a_end) + (b_hi - b_lo);
  if (total > std::numeric_limits<T>::max()) return make_error("delta dictionary too large for its offsets");
  const size_t width = sizeof(T);
  const size_t offsets_used = a.length ? static_cast<size_t>(a.length + 1) * width : 0;
  const size_t offsets_size = static_cast<size_t>(out.length + 1) * width;
  T* o = reinterpret_cast<T*>(reserve(1, offsets_used, offsets_size));
  if (a.length == 0) o[0] = 0;
  // Shifts b's offsets to follow a's data. With a's offsets 0, 3, 5 and b's 4, 6, 9, a_end is 5
  // and b_lo is 4, so 7 and 10 are added. The loop starts at 1 because a's last offset is already
  // b's first.
  for (int64_t i = 1; i <= b.length; ++i) o[a.length + i] = a_end + (b_off[i] - b_lo);
  uint8_t* data = reserve(2, static_cast<size_t>(a_end), static_cast<size_t>(total));
  if (b_hi > b_lo) std::memcpy(data + a_end, b.buffers[2].data() + b_lo, static_cast<size_t>(b_hi - b_lo));
  out.buffers.push_back(blocks_[1].slice(0, offsets_size));
  out.buffers.push_back(blocks_[2].slice(0, static_cast<size_t>(total)));
  return {};
}

void DeltaStorage::append_booleans(ArrayData& out, const ArrayData& a, const ArrayData& b) {
  // Bit-packed like a bitmap, and for the same reason moved rather than grown in place
  // when a's last byte is shared.
  const size_t bytes = static_cast<size_t>((out.length + 7) / 8);
  const size_t whole = static_cast<size_t>(a.length / 8);
  size_t kept = whole;
  uint8_t* bits;
  if (a.length % 8 == 0) {
    bits = reserve(1, whole, bytes);
  } else {
    const Buffer old = blocks_[1];
    blocks_[1] = Buffer();
    bits = reserve(1, 0, bytes);
    // With 10 values, whole is 1 and kept becomes 2, so the partly filled byte is copied too and
    // the clearing below starts after it.
    std::memcpy(bits, old.data(), ++kept);
  }
  std::memset(bits + kept, 0, bytes - kept);
  copy_bits(b.buffers[1].data(), b.offset, bits, a.length, b.length);
  out.buffers.push_back(blocks_[1].slice(0, bytes));
}

// Reads b from its first value without adding b.offset, which relies on append having refused
// nonzero offsets.
void DeltaStorage::append_fixed(ArrayData& out, const ArrayData& a, const ArrayData& b) {
  const size_t width = static_cast<size_t>(a.type->bit_width() / 8);
  const size_t used = width * static_cast<size_t>(a.length);
  uint8_t* values = reserve(1, used, width * static_cast<size_t>(out.length));
  if (b.length) std::memcpy(values + used, b.buffers[1].data(), width * static_cast<size_t>(b.length));
  out.buffers.push_back(blocks_[1].slice(0, width * static_cast<size_t>(out.length)));
}

Result<void> DeltaStorage::append_values(ArrayData& out, const ArrayData& a, const ArrayData& b) {
  switch (a.type->id) {
    case TypeId::Utf8:
    case TypeId::Binary:
      return append_binary<int32_t>(out, a, b);
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      return append_binary<int64_t>(out, a, b);
    case TypeId::Boolean:
      append_booleans(out, a, b);
      return {};
    default:
      append_fixed(out, a, b);
      return {};
  }
}

Result<ArrayPtr> DeltaStorage::append(const ArrayPtr& dictionary, const ArrayData& delta) {
  if (!supported(*dictionary->type)) {
    return make_error("delta dictionaries of type " + dictionary->type->to_string() + " are not supported");
  }
  if (dictionary->offset != 0 || delta.offset != 0) return make_error("delta dictionary arrays must start at 0");
  // Comparing pointers tells whether the blocks hold this very array. If not, they are dropped and
  // the dictionary is appended to an empty array that made_ already points to, so the inner call
  // skips this branch. The second call then finds its result in made_ and adds the delta.
  if (made_ != dictionary) {
    // Copied in once; from then on it grows in place.
    blocks_.assign(3, Buffer());
    auto empty = std::make_shared<ArrayData>();
    empty->type = dictionary->type;
    made_ = empty;
    OMBRIX_TRY(ArrayPtr adopted, append(empty, *dictionary));
    return append(adopted, delta);
  }
  const ArrayData& a = *dictionary;
  const ArrayData& b = delta;
  auto out = std::make_shared<ArrayData>();
  out->type = a.type;
  out->length = a.length + b.length;
  if (out->length > std::numeric_limits<int32_t>::max()) return make_error("delta dictionary has too many values");
  // A Null array has no buffers, so its length and null count are all there is to extend.
  if (a.type->id == TypeId::Null) {
    out->null_count = out->length;
  } else {
    // Arrays made here keep no bitmap when they have no nulls: their block is free to reuse.
    OMBRIX_RETURN_NOT_OK(append_validity(*out, a, b));
    OMBRIX_RETURN_NOT_OK(append_values(*out, a, b));
  }
  // Passing this result back as the dictionary of the next call is what lets that call grow in
  // place.
  made_ = out;
  return made_;
}

}  // namespace ombrix::arrow
