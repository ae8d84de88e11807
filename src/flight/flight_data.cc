/*
 * Parses one FlightData message by walking its protobuf fields directly over the received
 * segments. A cursor hands out views of the bytes it passes, and the parse loop keeps the header
 * and body fields and steps over the rest. Each read checks its length against the bytes left
 * first, so a truncated message ends in a Failure.
 */
#include "flight/flight_data.h"

#include <cstring>

namespace ombrix::flight {
namespace {

constexpr uint32_t kDataHeader = 2;
constexpr uint32_t kDataBody = 1000;

// Reads the wire format across segments without copying them.
class WireReader {
 public:
  // Keeps a reference to the segments, so the vector must outlive the reader.
  explicit WireReader(const std::vector<arrow::Buffer>& segments)
      : segments_(segments), left_(arrow::Buffer::total_size(segments)) {}

  bool at_end() const { return left_ == 0; }

  // Seven bits per byte, lowest group first, until a byte has its top bit clear. The bytes C2 3E
  // give 0x42 + (0x3E << 7) = 8002, which as a key is field 1000 with wire type 2.
  bool varint(uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (left_ == 0) return false;
      skip_empty();
      const uint8_t byte = segments_[segment_].data()[offset_];
      advance(1);
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;  // more than ten bytes
  }

  bool skip(uint64_t n) {
    if (n > left_) return false;
    while (n > 0) {
      skip_empty();
      const size_t step = std::min<uint64_t>(n, segments_[segment_].size() - offset_);
      advance(step);
      n -= step;
    }
    return true;
  }

  // Views of the next n bytes, one per segment they touch.
  bool take(uint64_t n, std::vector<arrow::Buffer>& out) {
    // Clearing first is what lets a repeated field replace the earlier one instead of adding to
    // it.
    out.clear();
    if (n > left_) return false;
    while (n > 0) {
      skip_empty();
      const size_t step = std::min<uint64_t>(n, segments_[segment_].size() - offset_);
      out.push_back(segments_[segment_].slice(offset_, step));
      advance(step);
      n -= step;
    }
    return true;
  }

 private:
  // Has no bound of its own: callers make sure that left_ is above 0, so a segment with unread
  // bytes lies ahead.
  void skip_empty() {
    while (offset_ == segments_[segment_].size()) {
      ++segment_;
      offset_ = 0;
    }
  }
  void advance(size_t n) {
    offset_ += n;
    left_ -= n;
  }

  const std::vector<arrow::Buffer>& segments_;
  size_t segment_ = 0;
  size_t offset_ = 0;
  uint64_t left_ = 0;
};

}  // namespace

size_t FlightMessage::body_size() const { return arrow::Buffer::total_size(pieces); }

arrow::Buffer FlightMessage::body() const { return arrow::Buffer::join(pieces); }

base::Result<FlightMessage, base::Failure> parse_flight_data(const std::vector<arrow::Buffer>& segments) {
  WireReader in(segments);
  FlightMessage message;
  std::vector<arrow::Buffer> field;
  while (!in.at_end()) {
    uint64_t key = 0;
    if (!in.varint(key)) {
      return base::Failure{in.at_end() ? "the response message ends inside a field key"
                                       : "the response message has a malformed field key"};
    }
    const uint64_t number = key >> 3;
    bool read = false;
    switch (key & 7) {
      case 0: {
        uint64_t ignored;
        read = in.varint(ignored);
        break;
      }
      case 1:
        read = in.skip(8);
        break;
      case 2: {
        uint64_t length = 0;
        // Leaving the switch here keeps read false, so the check below reports the truncated
        // field.
        if (!in.varint(length)) break;
        if (number == kDataHeader) {
          read = in.take(length, field);
          message.header = arrow::Buffer::join(field);
        } else if (number == kDataBody) {
          read = in.take(length, message.pieces);
        } else {
          read = in.skip(length);
        }
        break;
      }
      case 5:
        read = in.skip(4);
        break;
      default:
        return base::Failure{"the response message has a field of unknown wire type " + std::to_string(key & 7)};
    }
    // Checked before read, so a field numbered 0 gets this message even when its value is cut
    // short.
    if (number == 0) return base::Failure{"the response message has a field numbered 0"};
    if (!read) return base::Failure{"the response message ends inside field " + std::to_string(number)};
  }
  return message;
}

}  // namespace ombrix::flight
