// The `write` method of the client handle (line protocol posted over HTTP)
// and the prepared writes that lib/write.js drives for retries and abort.
#pragma once

#include <node_api.h>

#include "client/client.h"

namespace ombrix {

Result<napi_value> write_lines(napi_env env, const CallArgs& args, Result<NativeClient*> self);
// prepareWrite(lines, database, options, org): the converted write, sent by
// sendPrepared(prepared, last) (resolves the answer's status when written, or
// the attempt's report: error, status, unsent, retryAfter) and stopped by
// cancelPrepared; preparedBytes(prepared) is the size of its line protocol.
Result<napi_value> prepare_write(napi_env env, const CallArgs& args, Result<NativeClient*> self);
napi_value send_prepared(napi_env env, napi_callback_info info);
napi_value prepared_bytes(napi_env env, napi_callback_info info);
napi_value cancel_prepared(napi_env env, napi_callback_info info);

}  // namespace ombrix
