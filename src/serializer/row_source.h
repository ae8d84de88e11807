// A converted batch of rows as JavaScript receives it: one array per batch
// of the row count, the keys and one vector per column, from which
// lib/row-factory.js builds the row objects. Nothing here runs per row
// except where a column holds lists or structs.
#pragma once

#include "serializer/convert/column.h"
#include "serializer/serializer.h"

namespace ombrix {

// How lib/row-factory.js reads a column; the values are shared with it.
enum class JsColumn : uint32_t {
  Null = 0,      // [0]
  Constant = 1,  // [1, text, valid]
  Number = 2,    // [2, Float64Array, valid]
  BigInt = 3,    // [3, BigInt64Array or BigUint64Array, valid]: each a BigInt
  Integer = 4,   // [4, BigInt64Array or BigUint64Array, valid]: a number where exact
  Boolean = 5,   // [5, Uint8Array, valid]
  Strings = 6,   // [6, strings, valid, refs]: strings[refs[i]], or strings[i] without refs
  Values = 7,    // [7, values]: made here, one per row (lists, structs)
  Text = 8,      // [8, text, valid, Uint32Array]: text.slice(starts[i], starts[i + 1])
};

class RowSource final : public ChunkSource {
 public:
  explicit RowSource(convert::ConvertedBatch batch) : batch_(std::move(batch)), bytes_(batch_.byte_size()) {}

  size_t byte_size() const override { return bytes_; }
  // [rows, keys, column...]
  Result<napi_value> to_js(napi_env env, ConvertContext& context) const override;

 private:
  convert::ConvertedBatch batch_;
  size_t bytes_;
};

}  // namespace ombrix
