// Raw: each record batch as one self-contained Arrow IPC stream, handed to
// JavaScript as a Buffer over the stream's own memory. Received messages are
// framed as they are where they can be; other batches are encoded anew.
#pragma once

#include <memory>
#include <optional>

#include "arrow/stream_framer.h"
#include "flight/flight_data.h"
#include "serializer/serializer.h"

namespace ombrix {

// The Raw side of one query's response, fed every message in arrival order.
class RawStream {
 public:
  // The chunk of a record batch (or why it failed to encode), nothing yet for
  // a schema or a dictionary, or a decode error.
  using Pushed = arrow::Result<std::optional<BatchOutcome>>;
  Pushed push(const flight::FlightMessage& message);

 private:
  arrow::StreamFramer framer_{&recycled_memory};

  static arrow::Buffer recycled_memory(size_t size);
};

}  // namespace ombrix
