// Conversion between the IPC schema flatbuffers and the in-memory schema.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstdint>
#include <map>

#include "arrow/Message_generated.h"
#include "arrow/error.h"
#include "arrow/type.h"

namespace ombrix::arrow {

namespace fb = org::apache::arrow::flatbuf;

Result<SchemaPtr> read_schema(const fb::Schema& schema);

// The value type of every dictionary id in the schema, nested ones included.
Result<std::map<int64_t, TypePtr>> dictionary_value_types(const Schema& schema);

// Writes the schema; dictionary-encoded fields get ids 0, 1, ... in depth-first order,
// the order in which the writer numbers their dictionary batches.
flatbuffers::Offset<fb::Schema> write_schema(flatbuffers::FlatBufferBuilder& builder, const Schema& schema);

}  // namespace ombrix::arrow
