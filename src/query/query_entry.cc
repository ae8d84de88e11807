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
  SerializerKind serializer;
  std::chrono::milliseconds response_timeout;
  std::shared_ptr<OpenStreams> streams;
};

Result<QueryJob> plan_query(napi_env env, const CallArgs& args, Result<NativeClient*> self, bool with_options) {
  OMBRIX_TRY(NativeClient * client, std::move(self));
  OMBRIX_TRY(QueryPayload payload, to_query_payload(env, args[0]));
  QueryJob job{client->flight_client, build_ticket(payload), client->serializer, client->response_timeout,
               client->streams};
  if (with_options) {
    OMBRIX_TRY(auto options, to_optional(env, args[1], to_query_options));
    if (options && options->response_timeout) job.response_timeout = *options->response_timeout;
  }
  return job;
}

Result<std::unique_ptr<flight::DoGetCall>> started_call(flight::DoGetCall::Started started) {
  if (!started.ok()) return call_failure("DoGet failed: ", started.error());
  return std::move(started).value();
}

// The stream of a started call, kept for close().
Result<napi_value> open_stream(napi_env env, std::unique_ptr<flight::DoGetCall> call, const QueryJob& job) {
  std::weak_ptr<ResultPipeline> opened;
  OMBRIX_TRY(napi_value stream, start_result_stream(env, std::move(call), job.serializer, &opened));
  job.streams->add(opened);
  return stream;
}

}  // namespace

Result<napi_value> run_query(napi_env env, const CallArgs& args, Result<NativeClient*> self) {
  OMBRIX_TRY(QueryJob job, plan_query(env, args, std::move(self), false));
  // Blocks the JavaScript thread until the server answered with headers;
  // queryAsync is the twin that does not.
  OMBRIX_TRY(auto call, started_call(flight::DoGetCall::start(job.flight->channel, job.flight->authorization,
                                                              job.ticket, job.response_timeout)));
  return open_stream(env, std::move(call), job);
}

Result<napi_value> run_query_async(napi_env env, const CallArgs& args, Result<NativeClient*> self) {
  using Call = std::unique_ptr<flight::DoGetCall>;
  auto planned = plan_query(env, args, std::move(self), true);
  if (!planned.ok()) return rejected_promise(env, std::move(planned).error());
  auto job = std::make_shared<QueryJob>(std::move(planned).value());
  // Runs here, on the JavaScript thread: close() may cancel the start.
  auto start = [job](Completion<Call> completion) {
    auto waiting = std::make_shared<Completion<Call>>(std::move(completion));
    auto pending = flight::DoGetCall::start_async(
        job->flight->channel, job->flight->authorization, job->ticket, job->response_timeout,
        [waiting](flight::DoGetCall::Started started) { waiting->complete(started_call(std::move(started))); });
    job->streams->add_start(pending);
  };
  auto resolve = [job](napi_env e, Call call) { return open_stream(e, std::move(call), *job); };
  return start_promise_here<Call>(env, start, resolve);
}

}  // namespace ombrix
