// Raw: each record batch as one self-contained Arrow IPC stream, handed to
// JavaScript as a Buffer over the stream's own memory.
#pragma once

#include <memory>

#include "serializer/serializer.h"

namespace ombrix {

BatchOutcome serialize_raw_batch(const std::shared_ptr<const arrow::RecordBatch>& batch);

}  // namespace ombrix
