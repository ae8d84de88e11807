#include "client_handle.h"

#include <optional>
#include <utility>

#include "bridge/addon_state.h"
#include "bridge/convert.h"
#include "bridge/promise.h"
#include "bridge/settler.h"
#include "client/channel.h"
#include "client/client.h"
#include "client/client_options.h"
#include "client/http_client.h"
#include "client/proxy.h"
#include "flight/do_get.h"
#include "query/pipeline.h"
#include "query/query_entry.h"
#include "write/write.h"

namespace ombrix {
namespace {

// Absent options keep the 5 s / 20 s defaults; a property missing from a
// given object means 0 s.
KeepAlive keep_alive_from(const std::optional<ClientOptions>& options) {
  if (!options) return KeepAlive{};
  return KeepAlive{options->keep_alive_interval.value_or(0), options->keep_alive_timeout.value_or(0)};
}

// Everything of a client but its connected channel.
struct ClientPlan {
  std::unique_ptr<NativeClient> client;
  std::shared_ptr<const Endpoint> endpoint;
};

struct ClientArgs {
  std::string host;
  std::optional<std::string> token;
  std::optional<SerializerKind> serializer;
  std::optional<ClientOptions> options;
  napi_value environment = nullptr;  // the caller's process.env
};

Result<ClientArgs> convert_client_args(napi_env env, const CallArgs& args) {
  ClientArgs out;
  OMBRIX_TRY(out.host, to_text(env, args[0]));
  OMBRIX_TRY(out.token, to_optional(env, args[1], to_text));
  OMBRIX_TRY(out.serializer, to_optional(env, args[2], [](napi_env e, napi_value v) {
               return to_enum<SerializerKind>(e, v, kSerializerEnum);
             }));
  OMBRIX_TRY(out.options, to_optional(env, args[3], to_client_options));
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, args[4], &type) == napi_ok && type == napi_object) out.environment = args[4];
  return out;
}

// The environment as process.env shows it, read while the call lasts. Node
// guards process.env against a change from another of its threads, which a
// getenv() of ours would race with.
EnvLookup environment_of(napi_env env, napi_value object) {
  return [env, object](const char* name) -> std::optional<std::string> {
    if (object == nullptr) return std::nullopt;
    auto value = RecordReader(env, object, "process.env").optional(name, to_text);
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
  };
}

std::shared_ptr<const runtime::HttpTls> http_tls(const std::optional<TlsMaterial>& tls) {
  if (!tls) return nullptr;
  return std::make_shared<runtime::HttpTls>(runtime::HttpTls{tls->ca, tls->cert, tls->key});
}

// The checks that need no network: the token (first as an HTTP header
// value, then as gRPC metadata), the host and the TLS material.
Result<ClientPlan> plan_client(napi_env env, const ClientArgs& args) {
  const std::optional<ClientOptions>& options = args.options;
  ChannelSettings channel;
  channel.keep_alive = keep_alive_from(options);
  if (options) {
    channel.tls = options->tls;
    channel.connect_timeout = options->connect_timeout.value_or(kConnectTimeout);
  }
  OMBRIX_TRY(channel.proxy,
             proxy_for(args.host, options ? options->proxy : std::nullopt, environment_of(env, args.environment)));
  HttpSettings http;
  http.connect_timeout = channel.connect_timeout;
  if (channel.proxy) http.proxy = runtime::HttpProxy{channel.proxy->url, channel.proxy->label};
  if (options) {
    http.tls = http_tls(options->tls);
    http.idle_timeout = options->write_idle_timeout.value_or(kWriteIdleTimeout);
  }
  ClientPlan plan;
  plan.client = std::make_unique<NativeClient>();
  OMBRIX_TRY(plan.client->http_client, HttpClient::create(env, args.token.value_or(""), std::move(http)));
  auto flight = std::make_shared<FlightClient>();
  if (args.token) {
    OMBRIX_TRY(flight->authorization, bearer_value(*args.token));
  }
  OMBRIX_TRY(plan.endpoint, create_endpoint(args.host, channel));
  plan.client->flight_client = std::move(flight);
  plan.client->host = args.host;
  plan.client->serializer = args.serializer.value_or(SerializerKind::Unsafe);
  plan.client->response_timeout = options && options->response_timeout ? *options->response_timeout : kResponseTimeout;
  if (options && options->int64) plan.client->int64 = *options->int64;
  return plan;
}

}  // namespace

namespace {

napi_value construct(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<5>(env, info));
    if (creating_from_native(env)) return args.self;
    OMBRIX_TRY(ClientArgs converted, convert_client_args(env, args));
    OMBRIX_TRY(ClientPlan plan, plan_client(env, converted));
    // The JavaScript thread waits here; connect() is the twin that does not.
    OMBRIX_TRY(plan.client->flight_client->channel, connect_channel(plan.endpoint));
    OMBRIX_RETURN_NOT_OK(wrap_native(env, args.self, client_handle_class(), std::move(plan.client)));
    return args.self;
  });
}

// Queries still waiting for their headers are cancelled on the server
// (their promises reject; lib/client.js has rejected them already).
void cancel_starts(NativeClient& client) {
  for (auto& weak : client.streams->starts) {
    if (auto start = weak.lock()) start->cancel_start();
  }
  client.streams->starts.clear();
}

// cancelStarts(): close() does it at once, before the writes in flight settle.
napi_value cancel_starts_method(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<0>(env, info));
    OMBRIX_TRY(NativeClient * client, unwrap<NativeClient>(env, args.self, client_handle_class()));
    cancel_starts(*client);
    return js_undefined(env);
  });
}

// Ends the open query streams with `reason` and drops the handles on both
// transports: the gRPC channel goes with the last call that still uses it,
// the HTTP client with the last write. lib/client.js calls it once, when the
// writes in flight have settled, and never uses the handle again.
napi_value close(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    OMBRIX_TRY(NativeClient * client, unwrap<NativeClient>(env, args.self, client_handle_class()));
    OMBRIX_TRY(std::string reason, to_text(env, args[0]));
    for (auto& weak : client->streams->drivers) {
      if (auto driver = weak.lock()) driver->fail(reason);
    }
    client->streams->drivers.clear();
    cancel_starts(*client);
    if (client->stop_watch) std::exchange(client->stop_watch, nullptr)();
    client->flight_client.reset();
    if (client->http_client) client->http_client->close();
    client->http_client.reset();
    return js_undefined(env);
  });
}

// The JavaScript half of a channel watch: the function that hears each
// state. Its reference is made and deleted on the JavaScript thread.
struct StateListener {
  napi_env env = nullptr;
  napi_ref callback = nullptr;  // deleted by stop()

  void stop() {
    if (callback != nullptr) napi_delete_reference(env, callback);
    callback = nullptr;
  }
};

struct StateTask final : Settler::Task {
  StateTask(std::shared_ptr<StateListener> l, const char* s) : listener(std::move(l)), state(s) {}

  void run(napi_env env) override {
    napi_value fn = nullptr;
    napi_value arg = nullptr;
    napi_value recv = nullptr;
    if (listener->callback == nullptr || napi_get_reference_value(env, listener->callback, &fn) != napi_ok) return;
    napi_create_string_utf8(env, state, NAPI_AUTO_LENGTH, &arg);
    napi_get_undefined(env, &recv);
    if (napi_call_function(env, recv, fn, 1, &arg, nullptr) == napi_pending_exception) {
      napi_value error = nullptr;
      napi_get_and_clear_last_exception(env, &error);
      napi_fatal_exception(env, error);
    }
  }

  std::shared_ptr<StateListener> listener;
  const char* state;  // a literal
};

// watchChannel(fn): fn hears each connectivity state the client's gRPC
// channel enters, on the JavaScript thread, until close(). For debug
// output; it keeps no event loop alive.
napi_value watch_channel(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    OMBRIX_TRY(NativeClient * client, unwrap<NativeClient>(env, args.self, client_handle_class()));
    Addon* addon = Addon::of(env);
    if (!client->flight_client || addon == nullptr || addon->settler == nullptr) return js_undefined(env);
    auto listener = std::make_shared<StateListener>();
    listener->env = env;
    OMBRIX_NAPI(napi_create_reference(env, args[0], 1, &listener->callback), "Failed to keep the state listener");
    std::shared_ptr<Settler> settler = addon->settler;
    auto watch = ChannelWatch::start(client->flight_client->channel, [listener, settler](const char* state) {
      settler->post(std::make_unique<StateTask>(listener, state));
    });
    if (client->stop_watch) client->stop_watch();
    client->stop_watch = [watch = std::shared_ptr<ChannelWatch>(std::move(watch)), listener] {
      watch->stop();
      listener->stop();
    };
    return js_undefined(env);
  });
}

using PlannedClient = std::unique_ptr<NativeClient>;

// connect(host, token?, serializer?, options?, environment?): the constructor's checks
// and messages, as a promise of the connected handle.
napi_value connect(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<5>(env, info));
    auto plan = convert_client_args(env, args);
    auto planned = plan.ok() ? plan_client(env, plan.value()) : Result<ClientPlan>(std::move(plan).error());
    if (!planned.ok()) return rejected_promise(env, std::move(planned).error());
    auto shared = std::make_shared<ClientPlan>(std::move(planned).value());
    auto start = [shared](Completion<PlannedClient> completion) {
      auto waiting = std::make_shared<Completion<PlannedClient>>(std::move(completion));
      connect_channel_async(shared->endpoint, [shared, waiting](Result<std::shared_ptr<grpc::Channel>> channel) {
        if (!channel.ok()) return waiting->complete(std::move(channel).error());
        shared->client->flight_client->channel = std::move(channel).value();
        waiting->complete(std::move(shared->client));
      });
    };
    auto resolve = [](napi_env e, PlannedClient client) {
      return new_instance(e, client_handle_class(), std::move(client));
    };
    return start_promise_here<PlannedClient>(env, start, resolve);
  });
}

// The methods of write/ and query/ get the native client of `this`, checked
// here against the class.
template <size_t N, ClientMethod method>
napi_value on_client(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<N>(env, info));
    return method(env, args, unwrap<NativeClient>(env, args.self, client_handle_class()));
  });
}

}  // namespace

const ClassDesc& client_handle_class() {
  static const ClassDesc desc{"ClientHandle",
                              "ClientHandle",
                              {
                                  {.name = "constructor", .method = construct, .is_constructor = true},
                                  {.name = "connect", .method = connect, .attributes = kStaticMember},
                                  {.name = "query", .method = on_client<2, run_query>},
                                  {.name = "queryAsync", .method = on_client<2, run_query_async>},
                                  {.name = "write", .method = on_client<4, write_lines>},
                                  {.name = "close", .method = close},
                                  {.name = "prepareWrite", .method = on_client<4, prepare_write>},
                                  {.name = "sendPrepared", .method = send_prepared},
                                  {.name = "cancelPrepared", .method = cancel_prepared},
                                  {.name = "preparedBytes", .method = prepared_bytes},
                                  {.name = "watchChannel", .method = watch_channel},
                                  {.name = "cancelStarts", .method = cancel_starts_method},
                              }};
  return desc;
}

}  // namespace ombrix
