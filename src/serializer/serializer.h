// What a query's result needs of a serializer: fed the response's IPC
// messages in order on the pool, it makes the items of the result, plain
// data that the JavaScript thread turns into values (query/result_stream.cc).
// Library and Unsafe decode and gather record batches into converted rows;
// Raw frames the received messages into one Arrow IPC stream per batch.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "arrow/buffer.h"
#include "base/failure.h"
#include "base/result.h"
#include "kinds.h"
#include "serializer/convert/column.h"

namespace ombrix {

// Raw's item: one record batch as a self-contained Arrow IPC stream.
struct RawChunk {
  arrow::Buffer bytes;
};

// One item of a query's result: a Raw chunk, or the rows of one or more
// batches converted column by column.
using ResultItem = std::variant<RawChunk, convert::ConvertedBatch>;

// What an item weighs against the result channel's byte bound.
inline size_t weight_of(const ResultItem& item) {
  if (const auto* raw = std::get_if<RawChunk>(&item)) return raw->bytes.size();
  return std::get<convert::ConvertedBatch>(item).byte_size();
}

// Library and Unsafe give rows, and JavaScript gets one chunk per row; Raw
// gives one chunk per batch.
inline bool delivers_rows(SerializerKind kind) { return kind != SerializerKind::Raw; }

// What a serializer holds towards its next item.
enum class Holding {
  Nothing,
  Few,     // rows that would rather wait for more while the reader is busy
  Enough,  // worth an item now
  Full,    // take() before the next push
};

// One per query; used by one thread at a time.
class Serializer {
 public:
  virtual ~Serializer() = default;
  // The next IPC message of the response (its metadata and its body in one
  // or more pieces). Fails when it does not decode.
  virtual base::Result<void, base::Failure> push(const arrow::Buffer& metadata,
                                                 const std::vector<arrow::Buffer>& body) = 0;
  virtual Holding holding() const = 0;
  // The item of what it holds (not Nothing), or why it cannot be made. May
  // use the pool for column tasks.
  virtual base::Result<ResultItem, base::Failure> take() = 0;
};

// Library or Unsafe, giving 64-bit integers the mode's form.
std::unique_ptr<Serializer> make_row_serializer(SerializerKind kind, Int64Mode int64 = Int64Mode::Auto);

}  // namespace ombrix
