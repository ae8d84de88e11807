// The `lines` argument of `write` as one body: strings and Points joined by
// line feeds. lib/join-lines.js hands the lines over a batch at a time: the
// strings in short joined runs, each copied into the body at once, so no
// joined copy of the whole body is held beside it; the points encoded
// together and formatted here, with no JavaScript string made for each.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>

#include "bridge/result.h"
#include "kinds.h"
#include "point/line_protocol.h"

namespace ombrix {

// Refuses anything but an array, before the other arguments are read.
Result<void> check_lines(napi_env env, napi_value lines);

// The body of `lines`, which check_lines has passed. `precision` is the unit
// for points without a timestamp, `default_tags` are added to points only.
Result<std::string> join_lines(napi_env env, napi_value lines, std::optional<TimeUnit> precision,
                               const DefaultTags* default_tags);

}  // namespace ombrix
