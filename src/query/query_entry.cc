#include "query/query_entry.h"

#include "bridge/promise.h"
#include "client/channel.h"
#include "flight/do_get.h"
#include "query/call_failure.h"
#include "query/pipeline.h"
#include "query/query_options.h"
#include "query/result_stream.h"

namespace ombrix {
namespace {

// What a query needs once its arguments are converted; it holds the
// channel, not the client.
struct QueryJob {
  std::shared_ptr<FlightClient> flight;
  std::string ticket;
  ResultForm form;
  std::chrono::milliseconds response_timeout;
  std::shared_ptr<OpenStreams> streams;
};

Result<QueryJob> plan_query(napi_env env, const CallArgs& args, Result<NativeClient*> self) {
  OMBRIX_TRY(NativeClient * client, std::move(self));
  OMBRIX_TRY(QueryPayload payload, to_query_payload(env, args[0]));
  OMBRIX_TRY(auto given, to_optional(env, args[1], to_query_options));
  const QueryOptions options = given.value_or(QueryOptions{});
  const bool batches = options.chunk == ChunkForm::Batch;
  if (batches && !delivers_rows(client->serializer)) {
    return ClientError(
        Status::InvalidArg,
        "Raw gives one Buffer per record batch: `chunk: 'batch'` needs the library or unsafe serializer");
  }
  ResultForm form{client->serializer, options.int64.value_or(client->int64), batches};
  return QueryJob{client->flight_client, build_ticket(payload), form,
                  options.response_timeout.value_or(client->response_timeout), client->streams};
}

Result<std::unique_ptr<flight::DoGetCall>> started_call(flight::DoGetCall::Started started) {
  if (!started.ok()) return call_failure("DoGet failed: ", started.error());
  return std::move(started).value();
}

// The stream of a started call, kept for close().
Result<napi_value> open_stream(napi_env env, std::unique_ptr<flight::DoGetCall> call, const QueryJob& job) {
  std::weak_ptr<ResultPipeline> opened;
  OMBRIX_TRY(napi_value stream, start_result_stream(env, std::move(call), job.form, &opened));
  job.streams->add(opened);
  return stream;
}

}  // namespace

Result<napi_value> run_query(napi_env env, const CallArgs& args, Result<NativeClient*> self) {
  OMBRIX_TRY(QueryJob job, plan_query(env, args, std::move(self)));
  // Blocks the JavaScript thread until the server answered with headers;
  // queryAsync is the twin that does not.
  OMBRIX_TRY(auto call, started_call(flight::DoGetCall::start(job.flight->channel, job.flight->authorization,
                                                              job.ticket, job.response_timeout)));
  return open_stream(env, std::move(call), job);
}

// [promise, cancel]: cancel() gives up a start that still waits for its
// headers (the server sees the call cancelled and the promise rejects);
// after that it does nothing. close() cancels the same way.
Result<napi_value> run_query_async(napi_env env, const CallArgs& args, Result<NativeClient*> self) {
  using Call = std::unique_ptr<flight::DoGetCall>;
  auto planned = plan_query(env, args, std::move(self));
  napi_value promise = nullptr;
  auto pending = std::make_shared<std::weak_ptr<flight::PendingStart>>();
  if (!planned.ok()) {
    OMBRIX_TRY(promise, rejected_promise(env, std::move(planned).error()));
  } else {
    auto job = std::make_shared<QueryJob>(std::move(planned).value());
    // Runs here, on the JavaScript thread: close() may cancel the start.
    auto start = [job, pending](Completion<Call> completion) {
      auto waiting = std::make_shared<Completion<Call>>(std::move(completion));
      *pending = flight::DoGetCall::start_async(
          job->flight->channel, job->flight->authorization, job->ticket, job->response_timeout,
          [waiting](flight::DoGetCall::Started started) { waiting->complete(started_call(std::move(started))); });
      job->streams->add_start(*pending);
    };
    auto resolve = [job](napi_env e, Call call) { return open_stream(e, std::move(call), *job); };
    OMBRIX_TRY(promise, start_promise_here<Call>(env, start, resolve));
  }
  constexpr const char* kFailure = "Failed to create the query's cancel function";
  OMBRIX_TRY(napi_value cancel, owning_function(
                                    env, "cancel",
                                    [pending](napi_env e, napi_callback_info) -> Result<napi_value> {
                                      if (auto start = pending->lock()) start->cancel_start();
                                      return js_undefined(e);
                                    },
                                    kFailure));
  napi_value pair = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, 2, &pair), kFailure);
  OMBRIX_RETURN_NOT_OK(js_set_element(env, pair, 0, promise));
  OMBRIX_RETURN_NOT_OK(js_set_element(env, pair, 1, cancel));
  return pair;
}

}  // namespace ombrix
