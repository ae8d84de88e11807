// What the result stream needs of a serializer: turn one record batch into an
// ordered list of chunks on the pool, and one chunk into a JavaScript value on
// the JavaScript thread.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "bridge/result.h"
#include "enums.h"

namespace ombrix {

namespace arrow {
struct RecordBatch;
}

class ConvertContext;  // serializer/convert_context.h

// The converted form of one batch, shared by the chunks cut from it. It holds
// no JavaScript value, so it may be created and dropped on any thread.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual size_t chunk_count() const = 0;
  // Runs on the JavaScript thread.
  virtual Result<napi_value> chunk_to_js(napi_env env, size_t index, ConvertContext& context) const = 0;
};

// One item of a query's stream: a row (Library, Unsafe) or a whole batch (Raw).
struct ResultChunk {
  std::shared_ptr<const ChunkSource> source;
  size_t index = 0;

  Result<napi_value> to_js(napi_env env, ConvertContext& context) const {
    return source->chunk_to_js(env, index, context);
  }
};

// A failed batch carries the text that says what failed.
using BatchOutcome = std::variant<std::shared_ptr<const ChunkSource>, std::string>;

// Runs on a pool thread; may use the pool for column tasks.
BatchOutcome serialize_batch(SerializerKind kind, const std::shared_ptr<const arrow::RecordBatch>& batch);

}  // namespace ombrix
