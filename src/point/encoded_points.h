// Points as lib/point-encoding.js hands them to the formatter: one text that
// holds every string of the points in order, and slots of numbers that say
// where the text divides and hold the numeric values. Per point:
//   measurement length,
//   tag count, then per tag: key length, value length,
//   field count, then per field: key length, kind, value,
//   timestamp code, timestamp.
// Lengths count UTF-16 units of the text. A kind is the FieldKind index;
// a string field's value is its length, a boolean's 0 or 1, other values the
// number itself. An integer whose slot holds its 64 bits rather than a
// number has kBitsFlag added to its kind; the timestamp code is 0 (none),
// kTimestamp, or kTimestamp + kBitsFlag. Plain C++, no Node-API.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "point/line_protocol.h"

namespace ombrix {

inline constexpr int kBitsFlag = 8;
inline constexpr int kTimestamp = 1;

// Reused from one text to the next, so that reading a point allocates
// nothing once the buffers have grown.
class EncodedPoints {
 public:
  // The text as bytes when it is all ASCII, so that units are bytes.
  void reset(std::string_view ascii, std::span<const double> slots);
  // The text as UTF-16 units; each piece is converted to UTF-8 as it is read.
  void reset(std::u16string_view utf16, std::span<const double> slots);

  // The next point, valid until the next call; false at the end or when the
  // slots do not describe the text (then malformed() is true).
  bool next(PointView& point);
  bool malformed() const { return malformed_; }

 private:
  void start(std::span<const double> slots);

  bool take_number(double& out);
  bool take_count(size_t& out, size_t limit);
  bool take_text(std::string_view& out);
  std::string_view convert(size_t length);  // the next `length` units, as UTF-8
  bool take_field(Field& out);
  bool take_timestamp(std::optional<int64_t>& out);

  bool wide_ = false;
  std::string_view ascii_;
  std::u16string_view utf16_;
  std::span<const double> slots_;
  size_t slot_ = 0;
  size_t unit_ = 0;
  bool malformed_ = false;
  std::string converted_;  // the UTF-8 of the UTF-16 pieces read so far
  std::vector<Tag> tags_;
  std::vector<Field> fields_;
};

}  // namespace ombrix
