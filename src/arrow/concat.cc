#include "arrow/concat.h"

#include <cstring>
#include <limits>

#include "arrow/access.h"

namespace ombrix::arrow {
namespace {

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

Buffer concat_validity(const ArrayData& a, const ArrayData& b, int64_t& null_count) {
  null_count = 0;
  if (a.null_count == 0 && b.null_count == 0) return Buffer();
  const int64_t n = a.length + b.length;
  Buffer out = Buffer::allocate(static_cast<size_t>((n + 7) / 8));
  std::memset(out.mutable_data(), 0xff, out.size());
  for (const ArrayData* part : {&a, &b}) {
    if (part->null_count != 0) {
      copy_bits(part->buffers[0].data(), part->offset, out.mutable_data(), part == &a ? 0 : a.length, part->length);
    }
  }
  for (int64_t i = 0; i < n; ++i) null_count += !get_bit(out.data(), i);
  return out;
}

template <class T>
Result<ArrayPtr> concat_binary(const ArrayData& a, const ArrayData& b, std::shared_ptr<ArrayData> out) {
  auto range = [](const ArrayData& x) -> std::pair<T, T> {
    if (x.length == 0) return {0, 0};
    const T* off = values<T>(x);
    return {off[0], off[x.length]};
  };
  const auto [a0, a1] = range(a);
  const auto [b0, b1] = range(b);
  const __int128 total = static_cast<__int128>(a1 - a0) + (b1 - b0);
  if (total > std::numeric_limits<T>::max()) return make_error("delta dictionary too large for its offsets");
  Buffer offsets = Buffer::allocate(sizeof(T) * static_cast<size_t>(out->length + 1));
  Buffer data = Buffer::allocate(static_cast<size_t>(total));
  T* o = reinterpret_cast<T*>(offsets.mutable_data());
  o[0] = 0;
  int64_t k = 0;
  for (const ArrayData* part : {&a, &b}) {
    const auto [lo, hi] = range(*part);
    const T base = o[k];
    if (hi > lo) std::memcpy(data.mutable_data() + base, part->buffers[2].data() + lo, static_cast<size_t>(hi - lo));
    const T* src = part->length ? values<T>(*part) : nullptr;
    for (int64_t i = 1; i <= part->length; ++i) o[k + i] = base + (src[i] - lo);
    k += part->length;
  }
  out->buffers.push_back(std::move(offsets));
  out->buffers.push_back(std::move(data));
  return ArrayPtr(std::move(out));
}

}  // namespace

Result<ArrayPtr> concatenate(const ArrayData& a, const ArrayData& b) {
  auto out = std::make_shared<ArrayData>();
  out->type = a.type;
  out->length = a.length + b.length;
  if (a.type->id == TypeId::Null) {
    out->null_count = out->length;
    return ArrayPtr(std::move(out));
  }
  out->buffers.push_back(concat_validity(a, b, out->null_count));
  switch (a.type->id) {
    case TypeId::Utf8:
    case TypeId::Binary:
      return concat_binary<int32_t>(a, b, std::move(out));
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      return concat_binary<int64_t>(a, b, std::move(out));
    case TypeId::Boolean: {
      Buffer bits = Buffer::allocate(static_cast<size_t>((out->length + 7) / 8));
      if (bits.size()) std::memset(bits.mutable_data(), 0, bits.size());
      copy_bits(a.buffers[1].data(), a.offset, bits.mutable_data(), 0, a.length);
      copy_bits(b.buffers[1].data(), b.offset, bits.mutable_data(), a.length, b.length);
      out->buffers.push_back(std::move(bits));
      return ArrayPtr(std::move(out));
    }
    default:
      break;
  }
  const int bits = a.type->bit_width();
  if (bits < 8 || a.type->id == TypeId::Dictionary) {
    return make_error("delta dictionaries of type " + a.type->to_string() + " are not supported");
  }
  const size_t width = static_cast<size_t>(bits / 8);
  Buffer data = Buffer::allocate(width * static_cast<size_t>(out->length));
  if (a.length) std::memcpy(data.mutable_data(), a.buffers[1].data() + a.offset * width, width * a.length);
  if (b.length) {
    std::memcpy(data.mutable_data() + width * a.length, b.buffers[1].data() + b.offset * width, width * b.length);
  }
  out->buffers.push_back(std::move(data));
  return ArrayPtr(std::move(out));
}

}  // namespace ombrix::arrow
