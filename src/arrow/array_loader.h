// Builds validated arrays from a RecordBatch message and its body.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "arrow/array.h"
#include "arrow/compression.h"
#include "arrow/error.h"
#include "arrow/schema_codec.h"

namespace ombrix::arrow {

struct LoadSource {
  const fb::RecordBatch& batch;
  const Buffer& body;
  fb::MetadataVersion version;
  const std::map<int64_t, ArrayPtr>& dictionaries;
};

// One array per field, each of the batch's length, every buffer checked against the body
// and every offset, view and dictionary index checked against what it addresses.
Result<std::vector<ArrayPtr>> load_arrays(const LoadSource& source, const std::vector<FieldPtr>& fields);

}  // namespace ombrix::arrow
