// The `query` and `queryAsync` methods of OmbrixDbClient.
#pragma once

#include <node_api.h>

namespace ombrix {

napi_value client_query(napi_env env, napi_callback_info info);
napi_value client_query_async(napi_env env, napi_callback_info info);

}  // namespace ombrix
