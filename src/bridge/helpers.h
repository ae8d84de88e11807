// JavaScript helpers written in lib/ and handed to the module once per
// environment: lib/native.js calls initialize({ name: function, ... })
// right after loading, and native code fetches them by name.
#pragma once

#include <node_api.h>

#include "bridge/result.h"

namespace ombrix {

// What the `initialize` export does first: keeps a reference to every
// function property of `helpers`, replacing earlier ones of the same name.
Result<void> keep_helpers(napi_env env, napi_value helpers);

Result<napi_value> js_helper(napi_env env, const char* name);

}  // namespace ombrix
