// The encoded points of lib/point-encoding.js read from JavaScript: the text
// in one call, the slots without a copy.
#pragma once

#include <node_api.h>

#include "bridge/result.h"
#include "point/encoded_points.h"

namespace ombrix {

struct ReadPoints {
  EncodedPoints& points;
  bool ascii;  // so are the lines made of them alone
};

// The reader and the copy of the text are this thread's, and the slots stay
// in their JavaScript array: read every point before JavaScript runs again.
Result<ReadPoints> read_encoded_points(napi_env env, napi_value text, napi_value slots);

}  // namespace ombrix
