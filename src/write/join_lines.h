// The `lines` argument of `write` as one body: strings and Point objects
// joined by line feeds, read into one buffer of the exact final size. Each
// point is formatted here; no JavaScript string is made for it.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/result.h"
#include "kinds.h"
#include "point/line_protocol.h"
#include "point/record.h"

namespace ombrix {

// The lines as read on the JavaScript thread: the strings (valid while the
// call's handle scope lives) and the points' records, in order.
struct LineParts {
  napi_value lines = nullptr;
  struct Part {
    napi_value text = nullptr;  // a string, or null for a point
    const PointRecord* point = nullptr;
  };
  std::vector<Part> parts;
  bool has_points = false;
};

// Checks every element (a string or a Point) and groups them.
Result<LineParts> read_lines(napi_env env, napi_value array);

// The body. `precision` is the unit for points without a timestamp,
// `default_tags` are added to points only.
Result<std::string> join_lines(napi_env env, const LineParts& lines, std::optional<TimeUnit> precision,
                               const DefaultTags* default_tags);

}  // namespace ombrix
