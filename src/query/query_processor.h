// The result stream of a query: a driver on the worker pool reads the DoGet
// response, decodes and converts the batches and fills a bounded channel; a
// JavaScript ReadableStream (lib/query-stream.js) takes everything that
// waits in one crossing and hands it out one chunk per pull.
#pragma once

#include <node_api.h>

#include <memory>

#include "bridge/result.h"
#include "enums.h"
#include "flight/do_get.h"

namespace ombrix {

class ResultDriver;

// Starts reading the response at once and returns the stream over it. When
// the stream cannot be made, the call is cancelled before the error returns.
// Every way of starting a query ends here once the call has its headers.
// `opened`, when given, receives the driver, so that closing the client can
// end the stream.
Result<napi_value> start_result_stream(napi_env env, std::unique_ptr<flight::DoGetCall> call, SerializerKind kind,
                                       std::weak_ptr<ResultDriver>* opened = nullptr);

}  // namespace ombrix
