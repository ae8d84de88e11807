// FlightData read straight from the received bytes: the fields are views of
// gRPC's slices, so nothing is copied unless a field spans slices and has to be
// made contiguous.
#pragma once

#include <string>
#include <vector>

#include "arrow/buffer.h"
#include "base/failure.h"
#include "base/result.h"

namespace ombrix::flight {

// One FlightData message.
struct FlightMessage {
  arrow::Buffer header;               // IPC metadata flatbuffer, empty when absent
  std::vector<arrow::Buffer> pieces;  // the body in order, one view per slice it spans

  size_t body_size() const;
  // The body as one buffer: the view itself when it lies in one slice, else a copy.
  arrow::Buffer body() const;
};

// Parses the protobuf encoding of FlightData from `segments` (the message's
// bytes in order); unknown fields are skipped. A later copy of a field
// replaces an earlier one, as protobuf does.
base::Result<FlightMessage, base::Failure> parse_flight_data(const std::vector<arrow::Buffer>& segments);

}  // namespace ombrix::flight
