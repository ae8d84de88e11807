// The JavaScript helpers of lib/ (the query stream, the row builder...):
// lib/native.js hands them over once per environment, right after loading
// the module, as one object of functions; native code looks them up by name.
#pragma once

#include <node_api.h>

#include "bridge/result.h"

namespace ombrix {

// The module's `initialize(helpers)`.
napi_value initialize_helpers(napi_env env, napi_callback_info info);

// The helper function of that name.
Result<napi_value> js_helper(napi_env env, const char* name);

}  // namespace ombrix
