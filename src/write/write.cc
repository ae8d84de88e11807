/*
 * Turns the arguments of a JavaScript write into a PreparedWrite and settles a promise from each
 * attempt to send it. Both ways in share prepare for the conversion and attempt_promise for the
 * sending. write_lines does the two in one call and fails with the bare error. prepare_write
 * instead wraps the write in a tagged external, which the other entry points unwrap, and its
 * attempts resolve to a status or a report. The JavaScript values are read before an attempt
 * starts, so sending needs only the shared PreparedWrite.
 */
#include "write/write.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/promise.h"
#include "client/client.h"
#include "client/http_client.h"
#include "write/join_lines.h"
#include "write/write_attempt.h"
#include "write/write_options.h"

namespace ombrix {
namespace {

// Marks the externals that prepare_write makes. unwrap_prepared casts a raw pointer, so an
// external from elsewhere has to be told apart first.
const napi_type_tag kPreparedTag = {0x6f6d627269780000ULL, 0x7772697465ULL};

using SharedPrepared = std::shared_ptr<PreparedWrite>;

// The initial count of 1 makes the reference strong: the object cannot be collected until the
// reference is released.
Result<napi_ref> reference_this(napi_env env, napi_value self) {
  if (self == nullptr) return ClientError(Status::InvalidArg, "referenced ptr is null");
  napi_ref ref = nullptr;
  OMBRIX_NAPI(napi_create_reference(env, self, 1, &ref), "failed to create napi ref");
  return ref;
}

// The array check comes first, so lines of the wrong type are reported before a bad database or
// option. Joining comes last because formatting the points needs the precision and default tags
// from the options.
Result<WriteJob> convert_args(napi_env env, const CallArgs& args, const NativeClient& client) {
  WriteJob job;
  OMBRIX_RETURN_NOT_OK(check_lines(env, args[0]));
  OMBRIX_TRY(job.database, to_text(env, args[1]));
  OMBRIX_TRY(job.options, to_optional(env, args[2], to_write_options));
  OMBRIX_TRY(job.org, to_optional(env, args[3], to_text));
  std::optional<TimeUnit> unit;
  const DefaultTags* default_tags = nullptr;
  if (job.options) {
    if (job.options->precision) unit = job.options->precision->unit;
    // Points into job.options, so job must not be moved before join_lines returns.
    if (job.options->default_tags) default_tags = &*job.options->default_tags;
  }
  OMBRIX_TRY(job.body, join_lines(env, args[0], unit, default_tags));
  // The job takes the host and HTTP client for itself and needs nothing from the NativeClient
  // afterwards.
  job.host = client.host;
  job.http_client = client.http_client;
  return job;
}

// A failed self is passed on before any argument is read.
Result<SharedPrepared> prepare(napi_env env, const CallArgs& args, Result<NativeClient*> self, bool cancellable) {
  OMBRIX_TRY(NativeClient * client, std::move(self));
  OMBRIX_TRY(WriteJob job, convert_args(env, args, *client));
  return std::make_shared<PreparedWrite>(std::move(job), cancellable);
}

// One attempt behind a promise. Only compression is worth a worker thread;
// the rest takes less time than the hop to one.
Result<napi_value> attempt_promise(napi_env env, SharedPrepared prepared, bool last, Resolver<Attempt> resolve,
                                   napi_ref keep_alive) {
  // True at most until the request is built: a retry of a gzip write finds its body compressed and
  // starts on this thread.
  bool on_worker = prepared->needs_worker();
  auto start = [prepared, last](Completion<Attempt> completion) {
    // send takes a std::function, which must be copyable; the shared_ptr makes the callback so,
    // whatever Completion allows.
    auto shared = std::make_shared<Completion<Attempt>>(std::move(completion));
    prepared->send(last, [shared](Attempt attempt) { shared->complete(std::move(attempt)); });
  };
  return on_worker ? spawn_promise<Attempt>(env, start, std::move(resolve), keep_alive)
                   : start_promise_here<Attempt>(env, start, std::move(resolve), keep_alive);
}

// Gives up only the external's share. Copies handed out by unwrap_prepared keep the write alive
// when the external is collected during an attempt.
void drop_prepared(napi_env, void* data, void*) { delete static_cast<SharedPrepared*>(data); }

// Returns a new share of the write. A value that is no external skips the tag check and gets the
// same error as one with a wrong tag.
Result<SharedPrepared> unwrap_prepared(napi_env env, napi_value value) {
  bool tagged = false;
  OMBRIX_TRY(napi_valuetype kind, type_of(env, value));
  if (kind == napi_external) {
    OMBRIX_NAPI(napi_check_object_type_tag(env, value, &kPreparedTag, &tagged), "Failed to check the prepared write");
  }
  if (!tagged) return ClientError(Status::InvalidArg, "Expected a prepared write");
  void* data = nullptr;
  OMBRIX_NAPI(napi_get_value_external(env, value, &data), "Failed to read the prepared write");
  return *static_cast<SharedPrepared*>(data);
}

// Takes a Result so that a js_ call can be passed in directly; if that failed, its error ends the
// report.
Result<void> set_report(napi_env env, napi_value report, const char* name, Result<napi_value> value) {
  OMBRIX_TRY(napi_value v, std::move(value));
  OMBRIX_NAPI(napi_set_named_property(env, report, name, v), "Failed to report the attempt");
  return {};
}

// The answer's status when written; else the error, the answer's `status`
// (0 when none came), `unsent` and the answer's `retryAfter` text, from
// which lib/retry.js decides whether to try again.
Result<napi_value> attempt_report(napi_env env, Attempt attempt) {
  if (attempt.ok()) return js_i64(env, attempt.value());
  AttemptFailure failure = std::move(attempt).error();
  // Three cases: the request was not built (no transport: status 0, unsent false), no answer came
  // (status 0, unsent as the transport says), or the server refused (say status 503, unsent
  // false). The pointer looks into failure.transport, so failure must outlive it; only
  // failure.error is moved out below.
  const runtime::HttpAnswer* answer =
      failure.transport && failure.transport->ok() ? &failure.transport->value() : nullptr;
  bool unsent = failure.transport && !failure.transport->ok() && failure.transport->error().unsent;
  OMBRIX_TRY(napi_value report, js_object(env));
  OMBRIX_RETURN_NOT_OK(set_report(env, report, "error", to_js_error(env, std::move(failure.error))));
  OMBRIX_RETURN_NOT_OK(set_report(env, report, "status", js_i64(env, answer ? answer->status : 0)));
  OMBRIX_RETURN_NOT_OK(set_report(env, report, "unsent", js_bool(env, unsent)));
  if (answer && !answer->retry_after.empty()) {
    OMBRIX_RETURN_NOT_OK(set_report(env, report, "retryAfter", js_text(env, answer->retry_after)));
  }
  return report;
}

}  // namespace

// Sends once, so the write is not cancellable and the attempt counts as the last, which spares a
// copy of the body.
Result<napi_value> write_lines(napi_env env, const CallArgs& args, Result<NativeClient*> self) {
  OMBRIX_TRY(SharedPrepared prepared, prepare(env, args, std::move(self), false));
  // The client stays alive until the promise settles.
  OMBRIX_TRY(napi_ref self_ref, reference_this(env, args.self));
  auto resolve = [](napi_env e, Attempt attempt) -> Result<napi_value> {
    if (!attempt.ok()) return std::move(attempt).error().error;
    return js_undefined(e);
  };
  return attempt_promise(env, std::move(prepared), true, resolve, self_ref);
}

Result<napi_value> prepare_write(napi_env env, const CallArgs& args, Result<NativeClient*> self) {
  // Holds its own handle on the HTTP client, not the JavaScript client.
  OMBRIX_TRY(SharedPrepared prepared, prepare(env, args, std::move(self), true));
  // The external stores a plain pointer, so the shared_ptr itself goes on the heap.
  auto* holder = new SharedPrepared(std::move(prepared));
  napi_value external = nullptr;
  if (napi_status s = napi_create_external(env, holder, drop_prepared, nullptr, &external); s != napi_ok) {
    // Without an external no finalizer will run, so the holder is freed here. Once it exists,
    // drop_prepared owns the holder, and a failure to tag it must not delete it again.
    delete holder;
    return ClientError(s, "Failed to create the prepared write");
  }
  OMBRIX_NAPI(napi_type_tag_object(env, external, &kPreparedTag), "Failed to tag the prepared write");
  return external;
}

// `last` must be true only for the final attempt, since that one moves the body out. No reference
// is kept on a JavaScript object: the attempt holds its own share of the write.
napi_value send_prepared(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<2>(env, info));
    OMBRIX_TRY(SharedPrepared prepared, unwrap_prepared(env, args[0]));
    OMBRIX_TRY(bool last, to_bool(env, args[1]));
    return attempt_promise(env, std::move(prepared), last, attempt_report, nullptr);
  });
}

// The size was taken at construction, so it stays the same after compression and after the last
// attempt.
napi_value prepared_bytes(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    OMBRIX_TRY(SharedPrepared prepared, unwrap_prepared(env, args[0]));
    return js_i64(env, static_cast<int64_t>(prepared->body_bytes()));
  });
}

// Writes from prepare_write are made cancellable, so there is a cancel object to act on.
napi_value cancel_prepared(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    OMBRIX_TRY(SharedPrepared prepared, unwrap_prepared(env, args[0]));
    prepared->cancel();
    return js_undefined(env);
  });
}

}  // namespace ombrix
