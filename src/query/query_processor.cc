#include "query/query_processor.h"

#include <optional>
#include <utility>

#include "bridge/classes.h"
#include "bridge/convert.h"
#include "bridge/helpers.h"
#include "query/result_driver.h"
#include "serializer/convert_context.h"

namespace ombrix {
namespace {

// What may wait between the driver and JavaScript: a batch or more ahead of
// the reader, bounded in bytes whatever the batch size.
constexpr runtime::ChannelLimits kResultChannelLimits{64, size_t{2} << 20};

struct StreamReceiver;

// The context of a stream's thread-safe function. It outlives the receiver
// when the function is finalized after it, so it only points at it.
struct WakeLink {
  StreamReceiver* receiver = nullptr;
};

// The native side of one result stream. JavaScript thread only; shared by
// the stream's take and cancel functions and dropped with the last one.
struct StreamReceiver {
  explicit StreamReceiver(napi_env e) : env(e), context(e) {}
  ~StreamReceiver() { release(nullptr); }

  // Every item that waited, converted (an array), null at the end, or
  // nullopt when nothing is ready.
  Result<std::optional<napi_value>> take_ready();
  // Ends the stream's native side: the channel closes, the call is
  // cancelled unless it ended, and a waiting take settles. Without an
  // environment (finalisers) no JavaScript runs.
  void release(napi_env live_env);

  napi_env env;
  std::shared_ptr<ResultChannel> channel;
  std::shared_ptr<ResultDriver> driver;
  napi_threadsafe_function wake = nullptr;
  WakeLink* link = nullptr;
  ConvertContext context;
  napi_deferred pending = nullptr;     // a take waiting for the producer
  std::optional<ClientError> failure;  // reported after the chunks taken before it
  bool ended = false;                  // the end follows the chunks already taken
  bool released = false;
};

using ReceiverHolder = std::shared_ptr<StreamReceiver>;

Result<std::optional<napi_value>> StreamReceiver::take_ready() {
  using Taken = std::optional<napi_value>;
  if (failure) {
    ClientError error = std::move(*failure);
    failure.reset();
    release(env);
    return error;
  }
  if (ended || released) {
    release(env);
    OMBRIX_TRY(napi_value null, js_null(env));
    return Taken(null);
  }
  ResultChannel::Drained drained = channel->receive_all();
  if (drained.empty()) return Taken();
  napi_value out = nullptr;
  uint32_t count = 0;
  for (const ResultItem& item : drained.items) {
    auto value = item->to_js(env, context);
    if (!value.ok()) {
      failure.emplace(std::move(value).error());
      break;
    }
    if (out == nullptr) {
      OMBRIX_NAPI(napi_create_array_with_length(env, drained.items.size(), &out), "Failed to create napi Array");
    }
    OMBRIX_NAPI(napi_set_element(env, out, count++, value.value()), "Failed to set element of napi Array");
  }
  if (drained.end && !failure) {
    if (drained.end->failure) {
      failure.emplace(Status::GenericFailure, std::move(*drained.end->failure));
    } else {
      ended = true;
    }
  }
  if (count > 0) return Taken(out);
  return take_ready();
}

void StreamReceiver::release(napi_env live_env) {
  if (released) return;
  released = true;
  if (channel) channel->close();
  if (driver) driver->cancel();
  driver.reset();
  if (link != nullptr) link->receiver = nullptr;
  if (wake != nullptr) napi_release_threadsafe_function(wake, napi_tsfn_release);
  wake = nullptr;
  if (pending != nullptr && live_env != nullptr) {
    napi_value null = nullptr;
    napi_get_null(live_env, &null);
    napi_resolve_deferred(live_env, pending, null);
  }
  pending = nullptr;
}

// Runs on the JavaScript thread when the producer filled an empty channel.
void on_wake(napi_env env, napi_value, void* context, void*) {
  if (env == nullptr) return;
  StreamReceiver* receiver = static_cast<WakeLink*>(context)->receiver;
  if (receiver == nullptr || receiver->pending == nullptr) return;
  // Taken first: reaching the end releases the receiver, which would
  // otherwise settle this same promise.
  napi_deferred deferred = std::exchange(receiver->pending, nullptr);
  if (receiver->wake != nullptr) napi_unref_threadsafe_function(env, receiver->wake);
  auto taken = receiver->take_ready();
  if (taken.ok() && !taken.value()) {  // re-armed
    receiver->pending = deferred;
    napi_ref_threadsafe_function(env, receiver->wake);
    return;
  }
  if (taken.ok()) {
    napi_resolve_deferred(env, deferred, *taken.value());
  } else {
    napi_reject_deferred(env, deferred, to_js_error(env, std::move(taken).error()));
  }
}

void finalize_link(napi_env, void* data, void*) {
  auto* link = static_cast<WakeLink*>(data);
  if (link->receiver != nullptr) {
    // The environment is going away before the stream: stop the producer's wake-ups.
    link->receiver->wake = nullptr;
    link->receiver->link = nullptr;
    link->receiver->release(nullptr);
  }
  delete link;
}

Result<StreamReceiver*> receiver_of(napi_env env, napi_callback_info info, const char* failure) {
  void* data = nullptr;
  size_t argc = 0;
  OMBRIX_NAPI(napi_get_cb_info(env, info, &argc, nullptr, nullptr, &data), failure);
  return static_cast<ReceiverHolder*>(data)->get();
}

napi_value take(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(StreamReceiver * receiver, receiver_of(env, info, "Get ReadableStream.pull callback info failed"));
    OMBRIX_TRY(std::optional<napi_value> taken, receiver->take_ready());
    if (taken) return *taken;
    napi_value promise = nullptr;
    OMBRIX_NAPI(napi_create_promise(env, &receiver->pending, &promise), "Failed to create the promise");
    // A waiting pull keeps the process alive, an idle stream does not.
    napi_ref_threadsafe_function(env, receiver->wake);
    return promise;
  });
}

napi_value cancel(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(StreamReceiver * receiver, receiver_of(env, info, "Get ReadableStream.cancel callback info failed"));
    if (receiver->pending != nullptr && receiver->wake != nullptr) napi_unref_threadsafe_function(env, receiver->wake);
    receiver->release(env);
    return js_undefined(env);
  });
}

void finalize_holder(napi_env, void* data, void*) { delete static_cast<ReceiverHolder*>(data); }

// A native function holding the receiver; the receiver goes with the last one.
Result<napi_value> receiver_function(napi_env env, const char* name, napi_callback callback,
                                     const ReceiverHolder& receiver, const char* failure) {
  auto* holder = new ReceiverHolder(receiver);
  napi_value fn = nullptr;
  if (napi_status s = napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, holder, &fn); s != napi_ok) {
    delete holder;
    return ClientError(s, failure);
  }
  if (napi_status s = napi_add_finalizer(env, fn, holder, finalize_holder, nullptr, nullptr); s != napi_ok) {
    delete holder;
    return ClientError(s, failure);
  }
  return fn;
}

Result<ReceiverHolder> start_result_driver(napi_env env, std::unique_ptr<flight::DoGetCall> call, SerializerKind kind) {
  auto receiver = std::make_shared<StreamReceiver>(env);
  auto driver = std::make_shared<ResultDriver>(std::move(call), kind);
  receiver->link = new WakeLink{receiver.get()};
  napi_value name = nullptr;
  OMBRIX_NAPI(napi_create_string_utf8(env, "ombrix_query_stream", NAPI_AUTO_LENGTH, &name),
              "Failed to create the async resource name");
  if (napi_status s = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, receiver->link, finalize_link,
                                                      receiver->link, on_wake, &receiver->wake);
      s != napi_ok) {
    delete std::exchange(receiver->link, nullptr);
    return ClientError(s, "Failed to create the thread-safe function");
  }
  napi_unref_threadsafe_function(env, receiver->wake);
  napi_threadsafe_function wake = receiver->wake;
  std::weak_ptr<ResultDriver> weak_driver = driver;
  // on_ready runs under the channel's lock, which close() takes before the
  // thread-safe function is released: it is never called after release.
  receiver->channel = std::make_shared<ResultChannel>(
      kResultChannelLimits, [wake] { napi_call_threadsafe_function(wake, nullptr, napi_tsfn_nonblocking); },
      [weak_driver] {
        if (auto d = weak_driver.lock()) d->resume();
      });
  receiver->driver = driver;
  driver->start(receiver->channel);
  return receiver;
}

// The stream itself is made by lib/query-stream.js from the take and
// cancel functions.
Result<napi_value> stream_of(napi_env env, const ReceiverHolder& receiver, SerializerKind kind) {
  constexpr const char* kFailure = "Failed to create pull function";
  OMBRIX_TRY(napi_value make_stream, js_helper(env, "makeQueryStream"));
  napi_value args[3];
  OMBRIX_TRY(args[0], receiver_function(env, "take", take, receiver, kFailure));
  OMBRIX_TRY(args[1], receiver_function(env, "cancel", cancel, receiver, "Failed to create cancel function"));
  OMBRIX_TRY(args[2], js_bool(env, delivers_rows(kind)));
  napi_value undefined = nullptr;
  napi_value stream = nullptr;
  OMBRIX_NAPI(napi_get_undefined(env, &undefined), kFailure);
  OMBRIX_NAPI(napi_call_function(env, undefined, make_stream, 3, args, &stream),
              "Create ReadableStream instance failed");
  return stream;
}

Result<napi_value> make_readable_stream(napi_env env, const ReceiverHolder& receiver, SerializerKind kind) {
  napi_value global = nullptr;
  napi_value constructor = nullptr;
  napi_valuetype type = napi_undefined;
  OMBRIX_NAPI(napi_get_global(env, &global), "ReadableStream is not supported in this Node.js version");
  if (napi_get_named_property(env, global, "ReadableStream", &constructor) != napi_ok ||
      napi_typeof(env, constructor, &type) != napi_ok || type != napi_function) {
    return ClientError(Status::GenericFailure, "ReadableStream is not supported in this Node.js version");
  }
  return stream_of(env, receiver, kind);
}

}  // namespace

Result<napi_value> start_result_stream(napi_env env, std::unique_ptr<flight::DoGetCall> call, SerializerKind kind,
                                       std::weak_ptr<ResultDriver>* opened) {
  auto started = start_result_driver(env, std::move(call), kind);
  if (!started.ok()) return std::move(started).error();
  ReceiverHolder receiver = std::move(started).value();
  if (opened != nullptr) *opened = receiver->driver;
  auto stream = make_readable_stream(env, receiver, kind);
  if (!stream.ok()) receiver->release(env);
  return stream;
}

}  // namespace ombrix
