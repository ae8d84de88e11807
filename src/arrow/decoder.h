// Push-style decoder of Arrow IPC messages: fed one message at a time (the metadata
// flatbuffer and its body, e.g. FlightData.data_header and .data_body), it yields a record
// batch, nothing (a schema or dictionary), or an error, and goes on decoding after an error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "arrow/array.h"
#include "arrow/buffer.h"
#include "arrow/concat.h"
#include "arrow/error.h"
#include "arrow/type.h"

namespace ombrix::arrow {

class StreamDecoder {
 public:
  // metadata: a flatbuffer Message; body: the bytes its buffers point into.
  Result<std::optional<RecordBatch>> push(const Buffer& metadata, const Buffer& body);

  const SchemaPtr& schema() const { return schema_; }

 private:
  Result<void> on_schema(const void* message);
  Result<void> on_dictionary(const void* message, const Buffer& body);
  Result<RecordBatch> on_record_batch(const void* message, const Buffer& body);

  SchemaPtr schema_;
  std::map<int64_t, TypePtr> dictionary_types_;  // value type of each dictionary id
  std::map<int64_t, ArrayPtr> dictionaries_;
  std::map<int64_t, DeltaStorage> delta_storage_;  // of the dictionaries that deltas extend
  int version_ = 0;
};

}  // namespace ombrix::arrow
