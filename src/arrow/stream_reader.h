// Splits an Arrow IPC stream held in memory into its messages and decodes them.
#pragma once

#include <vector>

#include "arrow/buffer.h"
#include "arrow/decoder.h"
#include "arrow/error.h"

namespace ombrix::arrow {

struct IpcMessage {
  Buffer metadata;  // the flatbuffer Message
  Buffer body;
};

// Messages up to the end-of-stream marker or the end of the bytes. Reads the framing with
// the 0xFFFFFFFF continuation marker and the legacy framing without it.
Result<std::vector<IpcMessage>> split_stream(const Buffer& stream);

// The batches and errors the decoder yields for the stream, in order; a framing fault ends
// the list with an error.
std::vector<Result<RecordBatch>> read_stream(const Buffer& stream);

}  // namespace ombrix::arrow
