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

// What the compressed buffers of one message may decompress to, in total. A 4 MiB message
// that expands past this is a bomb, not a result; it is refused before anything is allocated.
inline constexpr int64_t kMaxDecompressedMessage = int64_t{256} << 20;

// One array per field, each of the batch's length, every buffer checked against the body
// (within it, none overlapping another; a compressed one declaring no more than its field
// needs) and every offset, view and dictionary index checked against what it addresses.
Result<std::vector<ArrayPtr>> load_arrays(const LoadSource& source, const std::vector<FieldPtr>& fields);

}  // namespace ombrix::arrow
