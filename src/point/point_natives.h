// The native side of lib/point.js: Point and PointValues keep their state in
// JavaScript and come here to format, and for the conversions whose failures
// every method of the module reports alike.
#pragma once

#include <node_api.h>

namespace ombrix {

// Sets the `points` object of natives on `exports`; lib/native.js takes it
// off again.
void register_point_natives(napi_env env, napi_value exports);

}  // namespace ombrix
