#include "query/query_processor.h"

#include <utility>

#include "bridge/classes.h"
#include "bridge/convert.h"
#include "query/result_driver.h"
#include "serializer/convert_context.h"

namespace ombrix {
namespace {

struct StreamReceiver;

// The context of a stream's thread-safe function. It outlives the receiver
// when the function is finalized after it, so it only points at it.
struct WakeLink {
  StreamReceiver* receiver = nullptr;
};

// The JavaScript side of one result stream. JavaScript thread only; shared
// by the stream's pull and cancel functions and dropped with the last one.
struct StreamReceiver {
  explicit StreamReceiver(napi_env e) : env(e), context(e) {}
  ~StreamReceiver() { release(nullptr); }

  Result<void> bind_controller(napi_value value);
  Result<void> deliver(ChunkChannel::Received received);
  Result<void> call_controller(napi_ref method, napi_value* argv, size_t argc);
  // Ends the stream's native side: the channel closes, the call is
  // cancelled unless it ended, and a waiting pull settles. Without an
  // environment (finalisers) no JavaScript runs.
  void release(napi_env live_env);

  napi_env env;
  std::shared_ptr<ChunkChannel> channel;
  std::shared_ptr<ResultDriver> driver;
  napi_threadsafe_function wake = nullptr;
  WakeLink* link = nullptr;
  ConvertContext context;
  napi_ref controller = nullptr;
  napi_ref enqueue = nullptr;
  napi_ref close = nullptr;
  napi_deferred pending = nullptr;  // a pull waiting for the producer
  bool released = false;
};

using ReceiverHolder = std::shared_ptr<StreamReceiver>;

void delete_ref(napi_env env, napi_ref& ref) {
  if (ref != nullptr) napi_delete_reference(env, ref);
  ref = nullptr;
}

Result<napi_ref> method_of(napi_env env, napi_value object, const char* name) {
  napi_value fn = nullptr;
  OMBRIX_NAPI(napi_get_named_property(env, object, name, &fn),
              std::string("Failed to get ReadableStreamDefaultController.") + name);
  napi_ref ref = nullptr;
  OMBRIX_NAPI(napi_create_reference(env, fn, 0, &ref), "Failed to create reference to the controller");
  return ref;
}

Result<void> StreamReceiver::bind_controller(napi_value value) {
  if (controller != nullptr) return {};
  // Weak: the stream holds its controller; a strong reference from here
  // would keep a dropped stream alive through its own pull function.
  OMBRIX_NAPI(napi_create_reference(env, value, 0, &controller), "Failed to create reference to the controller");
  OMBRIX_TRY(enqueue, method_of(env, value, "enqueue"));
  OMBRIX_TRY(close, method_of(env, value, "close"));
  return {};
}

Result<void> StreamReceiver::call_controller(napi_ref method, napi_value* argv, size_t argc) {
  napi_value self = nullptr;
  napi_value fn = nullptr;
  OMBRIX_NAPI(napi_get_reference_value(env, controller, &self), "Failed to get the stream controller");
  OMBRIX_NAPI(napi_get_reference_value(env, method, &fn), "Failed to get the stream controller");
  if (self == nullptr || fn == nullptr) return {};  // the stream is gone
  napi_value ignored = nullptr;
  napi_status status = napi_call_function(env, self, fn, argc, argv, &ignored);
  if (status == napi_pending_exception) {
    napi_value exception = nullptr;
    napi_get_and_clear_last_exception(env, &exception);
    return ClientError::from_js_value(env, exception);
  }
  OMBRIX_NAPI(status, "Failed to call the stream controller");
  return {};
}

Result<void> StreamReceiver::deliver(ChunkChannel::Received received) {
  if (auto* chunk = std::get_if<ResultChunk>(&received)) {
    OMBRIX_TRY(napi_value value, chunk->to_js(env, context));
    return call_controller(enqueue, &value, 1);
  }
  StreamEnd end = std::get<StreamEnd>(std::move(received));
  if (end.failure) {
    release(env);
    return ClientError(Status::GenericFailure, std::move(*end.failure));
  }
  auto closed = call_controller(close, nullptr, 0);
  release(env);
  return closed;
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
  delete_ref(env, controller);
  delete_ref(env, enqueue);
  delete_ref(env, close);
  if (pending != nullptr && live_env != nullptr) {
    napi_value undefined = nullptr;
    napi_get_undefined(live_env, &undefined);
    napi_resolve_deferred(live_env, pending, undefined);
  }
  pending = nullptr;
}

void settle(napi_env env, napi_deferred deferred, Result<void> outcome) {
  if (outcome.ok()) {
    napi_value undefined = nullptr;
    napi_get_undefined(env, &undefined);
    napi_resolve_deferred(env, deferred, undefined);
    return;
  }
  napi_reject_deferred(env, deferred, to_js_error(env, std::move(outcome).error()));
}

// Runs on the JavaScript thread when the producer filled an empty channel.
void on_wake(napi_env env, napi_value, void* context, void*) {
  if (env == nullptr) return;
  StreamReceiver* receiver = static_cast<WakeLink*>(context)->receiver;
  if (receiver == nullptr || receiver->pending == nullptr) return;
  auto received = receiver->channel->receive();
  if (std::holds_alternative<ChunkChannel::Empty>(received)) return;  // re-armed
  napi_deferred deferred = std::exchange(receiver->pending, nullptr);
  napi_unref_threadsafe_function(env, receiver->wake);
  settle(env, deferred, receiver->deliver(std::move(received)));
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

StreamReceiver& receiver_of(void* data) { return **static_cast<ReceiverHolder*>(data); }

napi_value pull(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    size_t argc = 1;
    napi_value controller = nullptr;
    void* data = nullptr;
    OMBRIX_NAPI(napi_get_cb_info(env, info, &argc, &controller, nullptr, &data),
                "Get ReadableStream.pull callback info failed");
    StreamReceiver& receiver = receiver_of(data);
    if (receiver.released) return js_undefined(env);
    OMBRIX_CHECK(receiver.bind_controller(controller));
    auto received = receiver.channel->receive();
    if (!std::holds_alternative<ChunkChannel::Empty>(received)) {
      // A waiting chunk is enqueued at once: no promise, no thread hop.
      OMBRIX_CHECK(receiver.deliver(std::move(received)));
      return js_undefined(env);
    }
    napi_value promise = nullptr;
    OMBRIX_NAPI(napi_create_promise(env, &receiver.pending, &promise), "Failed to create the promise");
    // A waiting pull keeps the process alive, an idle stream does not.
    napi_ref_threadsafe_function(env, receiver.wake);
    return promise;
  });
}

napi_value cancel(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    size_t argc = 0;
    void* data = nullptr;
    OMBRIX_NAPI(napi_get_cb_info(env, info, &argc, nullptr, nullptr, &data),
                "Get ReadableStream.cancel callback info failed");
    StreamReceiver& receiver = receiver_of(data);
    if (receiver.pending != nullptr) napi_unref_threadsafe_function(env, receiver.wake);
    receiver.release(env);
    return js_undefined(env);
  });
}

void finalize_holder(napi_env, void* data, void*) { delete static_cast<ReceiverHolder*>(data); }

// A source function holding the receiver; the receiver goes with the last one.
Result<napi_value> source_function(napi_env env, const char* name, napi_callback callback,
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
  receiver->channel = std::make_shared<ChunkChannel>(
      kChunkChannelCapacity, [wake] { napi_call_threadsafe_function(wake, nullptr, napi_tsfn_nonblocking); },
      [weak_driver] {
        if (auto d = weak_driver.lock()) d->resume();
      });
  receiver->driver = driver;
  driver->start(receiver->channel);
  return receiver;
}

Result<napi_value> make_readable_stream(napi_env env, const ReceiverHolder& receiver) {
  napi_value global = nullptr;
  napi_value constructor = nullptr;
  napi_valuetype type = napi_undefined;
  OMBRIX_NAPI(napi_get_global(env, &global), "ReadableStream is not supported in this Node.js version");
  if (napi_get_named_property(env, global, "ReadableStream", &constructor) != napi_ok ||
      napi_typeof(env, constructor, &type) != napi_ok || type != napi_function) {
    return ClientError(Status::GenericFailure, "ReadableStream is not supported in this Node.js version");
  }
  OMBRIX_TRY(napi_value source, js_object(env));
  OMBRIX_TRY(napi_value pull_fn, source_function(env, "pull", pull, receiver, "Failed to create pull function"));
  OMBRIX_NAPI(napi_set_named_property(env, source, "pull", pull_fn), "Failed to create pull function");
  OMBRIX_TRY(napi_value cancel_fn,
             source_function(env, "cancel", cancel, receiver, "Failed to create cancel function"));
  OMBRIX_NAPI(napi_set_named_property(env, source, "cancel", cancel_fn), "Failed to create cancel function");
  napi_value stream = nullptr;
  OMBRIX_NAPI(napi_new_instance(env, constructor, 1, &source, &stream), "Create ReadableStream instance failed");
  return stream;
}

}  // namespace

Result<napi_value> start_result_stream(napi_env env, std::unique_ptr<flight::DoGetCall> call, SerializerKind kind) {
  auto started = start_result_driver(env, std::move(call), kind);
  if (!started.ok()) return std::move(started).error();
  ReceiverHolder receiver = std::move(started).value();
  auto stream = make_readable_stream(env, receiver);
  if (!stream.ok()) receiver->release(env);
  return stream;
}

}  // namespace ombrix
