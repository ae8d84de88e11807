// Writes a record batch as one self-contained Arrow IPC stream: schema, dictionary batches,
// the record batch and the end-of-stream marker; metadata version V5, 0xFFFFFFFF
// continuation markers, buffers aligned to 64 bytes, no compression. Sliced arrays are
// rebased, so readers see offset-free arrays.
#pragma once

#include "arrow/array.h"
#include "arrow/buffer.h"
#include "arrow/error.h"

namespace ombrix::arrow {

Result<Bytes> write_stream(const RecordBatch& batch);

}  // namespace ombrix::arrow
