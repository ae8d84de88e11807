// The JavaScript side of a query's result: the native half of the
// ReadableStream that lib/query-stream.js makes, over the pipeline that
// fills its channel on the pool (query/pipeline.h). It turns each item into
// JavaScript values: a Buffer for Raw, typed arrays and strings per column
// for the row serializers, of which lib/row-factory.js builds the rows.
#pragma once

#include <node_api.h>

#include <memory>

#include "bridge/result.h"
#include "flight/do_get.h"
#include "kinds.h"

namespace ombrix {

class ResultPipeline;

// What the stream's chunks are made of.
struct ResultForm {
  SerializerKind serializer = SerializerKind::Unsafe;
  Int64Mode int64 = Int64Mode::Auto;
  bool batches = false;  // an array of rows per chunk (Library and Unsafe)
};

// Starts reading the response at once and returns the stream over it. When
// the stream cannot be made, the call is cancelled before the error returns.
// Every way of starting a query ends here once the call has its headers.
// `opened`, when given, receives the pipeline, so that closing the client
// can end the stream.
Result<napi_value> start_result_stream(napi_env env, std::unique_ptr<flight::DoGetCall> call, ResultForm form,
                                       std::weak_ptr<ResultPipeline>* opened = nullptr);

// The column kinds of a converted batch by name ({ Null: 0, ... }), which
// lib/row-factory.js reads.
Result<napi_value> column_kinds_to_js(napi_env env);

}  // namespace ombrix
