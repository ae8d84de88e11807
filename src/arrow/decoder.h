// Push-style decoder of Arrow IPC messages: fed one message at a time (the metadata
// flatbuffer and its body, e.g. FlightData.data_header and .data_body), it yields nothing,
// a record batch, or an error, and goes on decoding after an error.
#pragma once

#include <cstdint>
#include <map>
#include <variant>

#include "arrow/array.h"
#include "arrow/buffer.h"
#include "arrow/concat.h"
#include "arrow/error.h"
#include "arrow/type.h"

namespace ombrix::arrow {

struct NoItem {};
using DecodeItem = std::variant<NoItem, RecordBatch, Error>;

inline bool is_batch(const DecodeItem& item) { return item.index() == 1; }
inline bool is_error(const DecodeItem& item) { return item.index() == 2; }

class StreamDecoder {
 public:
  // metadata: a flatbuffer Message; body: the bytes its buffers point into.
  DecodeItem push(const Buffer& metadata, const Buffer& body);

  const SchemaPtr& schema() const { return schema_; }

 private:
  DecodeItem on_schema(const void* message);
  DecodeItem on_dictionary(const void* message, const Buffer& body);
  DecodeItem on_record_batch(const void* message, const Buffer& body);

  SchemaPtr schema_;
  std::map<int64_t, TypePtr> dictionary_types_;  // value type of each dictionary id
  std::map<int64_t, ArrayPtr> dictionaries_;
  std::map<int64_t, DeltaStorage> delta_storage_;  // of the dictionaries that deltas extend
  int version_ = 0;
};

}  // namespace ombrix::arrow
