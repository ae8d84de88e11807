// The `write` method of OmbrixDbClient: line protocol posted over HTTP.
#pragma once

#include <node_api.h>

namespace ombrix {

napi_value client_write(napi_env env, napi_callback_info info);

}  // namespace ombrix
