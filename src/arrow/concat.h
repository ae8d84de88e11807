// Dictionaries that delta dictionary batches extend.
#pragma once

#include <vector>

#include "arrow/array.h"
#include "arrow/error.h"

namespace ombrix::arrow {

// Room to grow for one dictionary: each of its buffers lives in a block of twice the size it
// needs, and a delta is written after the bytes that arrays handed out already view, which
// are never written again. So the arrays that earlier record batches hold stay valid, and
// n bytes of deltas cost O(n) time and at most a few times n bytes of memory, however many
// deltas bring them.
//
// Flat types only (fixed width, Boolean, Null, Utf8, Binary and their large forms); nested
// and view types are refused. Arrays must start at offset 0, as decoded ones do.
class DeltaStorage {
 public:
  // `dictionary` followed by `delta`. When `dictionary` is what this storage made last it
  // grows in place; otherwise (the first delta, or after a replacement) it is copied in first.
  Result<ArrayPtr> append(const ArrayPtr& dictionary, const ArrayData& delta);

 private:
  // Block i with room for `size` bytes, keeping the first `used`; grows by doubling.
  uint8_t* reserve(size_t i, size_t used, size_t size);
  Result<void> append_validity(ArrayData& out, const ArrayData& a, const ArrayData& b);
  template <class T>
  Result<void> append_binary(ArrayData& out, const ArrayData& a, const ArrayData& b);
  void append_booleans(ArrayData& out, const ArrayData& a, const ArrayData& b);
  void append_fixed(ArrayData& out, const ArrayData& a, const ArrayData& b);
  // The buffers after the validity bitmap.
  Result<void> append_values(ArrayData& out, const ArrayData& a, const ArrayData& b);

  ArrayPtr made_;               // the array of the last append (held: an address may be reused)
  std::vector<Buffer> blocks_;  // one per buffer of the array: validity, then the type's
};

}  // namespace ombrix::arrow
