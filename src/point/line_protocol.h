// Line protocol text of one point; plain C++, no Node-API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinds.h"
#include "point/record.h"

namespace ombrix {

// Default tags in the caller's order; the point's own tags win over them.
using DefaultTags = std::vector<std::pair<std::string, std::string>>;

// Appends the line (no line feed) to `out`; false when the point has no
// measurement or no fields, and then `out` is left as it was. An absent
// precision means nanoseconds; it applies only to the clock.
bool to_line_protocol(const PointRecord& record, std::optional<TimeUnit> precision, const DefaultTags* default_tags,
                      std::string& out);

// Pieces of the format, tested on their own.
void append_float(std::string& out, double value);
// Seconds and nanoseconds since the epoch in the given unit, in decimal.
void append_clock_time(std::string& out, int64_t seconds, int64_t nanos, TimeUnit unit);

}  // namespace ombrix
