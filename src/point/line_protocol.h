// Line protocol text of one point; plain C++, no Node-API.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kinds.h"

namespace ombrix {

// A field's value; the alternatives in FieldKind order, so index() is the kind.
using FieldValue = std::variant<double, int64_t, uint64_t, std::string_view, bool>;

inline FieldKind kind_of(const FieldValue& value) { return static_cast<FieldKind>(value.index()); }

struct Tag {
  std::string_view key;
  std::string_view value;
};
struct Field {
  std::string_view key;
  FieldValue value;
};

// One point, as views into text held elsewhere. Tags and fields come in
// ascending byte order of their keys, each key once.
struct PointView {
  std::string_view measurement;
  std::span<const Tag> tags;
  std::span<const Field> fields;
  std::optional<int64_t> timestamp;
};

// Default tags in the caller's order; the point's own tags win over them.
using DefaultTags = std::vector<std::pair<std::string, std::string>>;

// Appends the line (no line feed) to `out`; false when the point has no
// fields, and then `out` is left as it was. An absent precision means
// nanoseconds; it applies only to the clock.
bool to_line_protocol(const PointView& point, std::optional<TimeUnit> precision, const DefaultTags* default_tags,
                      std::string& out);

// Pieces of the format, tested on their own.
void append_float(std::string& out, double value);
// Seconds and nanoseconds since the epoch in the given unit, in decimal.
void append_clock_time(std::string& out, int64_t seconds, int64_t nanos, TimeUnit unit);

}  // namespace ombrix
