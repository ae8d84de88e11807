// The `query` and `queryAsync` methods of OmbrixDbClient: the DoGet call
// started with the query's ticket, then its result stream.
#pragma once

#include "client/client.h"

namespace ombrix {

Result<napi_value> run_query(napi_env env, const CallArgs& args, Result<NativeClient*> self);
Result<napi_value> run_query_async(napi_env env, const CallArgs& args, Result<NativeClient*> self);

}  // namespace ombrix
