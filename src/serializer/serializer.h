// What the result stream needs of a serializer: turn record batches into
// converted items on the pool, and one item into a JavaScript value on the
// JavaScript thread.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/failure.h"
#include "bridge/result.h"
#include "enums.h"

namespace ombrix {

namespace arrow {
struct RecordBatch;
}

class ConvertContext;  // serializer/convert_context.h

// The converted form of one or more record batches: one item of a query's
// result channel. It holds no JavaScript value, so it may be created and
// dropped on any thread.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // What the item weighs against the channel's byte bound.
  virtual size_t byte_size() const = 0;
  // Runs on the JavaScript thread, once per item: a Buffer (Raw, one chunk)
  // or the column vectors that lib/row-factory.js makes rows of.
  virtual Result<napi_value> to_js(napi_env env, ConvertContext& context) const = 0;
};

// A failed conversion carries the text that says what failed.
using BatchOutcome = base::Result<std::shared_ptr<const ChunkSource>, base::Failure>;
using BatchGroup = std::vector<std::shared_ptr<const arrow::RecordBatch>>;

// Library and Unsafe give rows, so consecutive batches of one schema may be
// converted as one item; Raw gives one chunk per batch.
inline bool delivers_rows(SerializerKind kind) { return kind != SerializerKind::Raw; }

// The row serializers (Library, Unsafe): one or more batches of one schema
// as one item. Runs on a pool thread; may use the pool for column tasks. Raw
// goes through RawStream (serializer/raw_serializer.h), which sees the
// received messages themselves.
BatchOutcome serialize_row_batches(SerializerKind kind, const BatchGroup& group);

}  // namespace ombrix
