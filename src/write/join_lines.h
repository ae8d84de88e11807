// The `lines` argument of `write` as one body: the strings joined by line
// feeds, read into one buffer of the exact final size.
#pragma once

#include <node_api.h>

#include <string>

#include "bridge/result.h"

namespace ombrix {

Result<std::string> join_lines(napi_env env, napi_value array);

}  // namespace ombrix
