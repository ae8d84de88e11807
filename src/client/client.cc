#include "client/client.h"

#include <optional>

#include "client/channel.h"
#include "client/http_client.h"
#include "client/query.h"
#include "query/result_driver.h"
#include "write/write.h"

namespace ombrix {
namespace {

struct FlightOptionsValue {
  std::optional<uint32_t> keep_alive_interval;
  std::optional<uint32_t> keep_alive_timeout;
};

Result<FlightOptionsValue> to_flight_options(napi_env env, napi_value value) {
  RecordReader reader(env, value, "FlightOptions");
  OMBRIX_TRY(auto interval, reader.optional("keepAliveInterval", to_u32));
  OMBRIX_TRY(auto timeout, reader.optional("keepAliveTimeout", to_u32));
  return FlightOptionsValue{interval, timeout};
}

// Absent options keep the 5 s / 20 s defaults; a property missing from a
// given object means 0 s.
KeepAlive keep_alive_from(const std::optional<FlightOptionsValue>& options) {
  if (!options) return KeepAlive{};
  return KeepAlive{options->keep_alive_interval.value_or(0), options->keep_alive_timeout.value_or(0)};
}

Result<std::unique_ptr<NativeClient>> build_client(const std::string& host, const std::optional<std::string>& token,
                                                   std::optional<SerializerKind> serializer,
                                                   const std::optional<FlightOptionsValue>& flight_options) {
  // The token is checked before connecting, so a bad one fails without a
  // network wait: first as an HTTP header value, then as gRPC metadata.
  OMBRIX_TRY(auto http, HttpClient::create(token.value_or("")));
  auto flight = std::make_shared<FlightClient>();
  if (token) {
    OMBRIX_TRY(flight->authorization, bearer_value(*token));
  }
  OMBRIX_TRY(flight->channel, connect_channel(host, keep_alive_from(flight_options)));
  auto client = std::make_unique<NativeClient>();
  client->flight_client = std::move(flight);
  client->host = host;
  client->http_client = std::move(http);
  client->serializer = serializer.value_or(SerializerKind::Unsafe);
  return client;
}

napi_value construct(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<4>(env, info));
    if (creating_from_native(env)) return args.self;
    OMBRIX_TRY(std::string host, to_text(env, args[0]));
    OMBRIX_TRY(auto token, to_optional(env, args[1], to_text));
    OMBRIX_TRY(auto serializer, to_optional(env, args[2], [](napi_env e, napi_value v) {
                 return to_enum<SerializerKind>(e, v, kSerializerEnum);
               }));
    OMBRIX_TRY(auto flight_options, to_optional(env, args[3], to_flight_options));
    OMBRIX_TRY(auto client, build_client(host, token, serializer, flight_options));
    OMBRIX_RETURN_NOT_OK(wrap_native(env, args.self, client_class(), std::move(client)));
    return args.self;
  });
}

// Drops the client's handles on both transports: the gRPC channel goes with
// the last call that still uses it, the HTTP client with the last write.
// lib/write.js waits for the writes in flight before calling it.
napi_value close(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<0>(env, info));
    OMBRIX_TRY(NativeClient * client, unwrap<NativeClient>(env, args.self, client_class()));
    client->closed = true;
    for (auto& weak : client->open_streams) {
      if (auto driver = weak.lock()) driver->fail("Client is closed");
    }
    client->open_streams.clear();
    client->flight_client.reset();
    client->http_client.reset();
    return js_undefined(env);
  });
}

}  // namespace

const ClassDesc& client_class() {
  static const ClassDesc desc{"OmbrixDbClient",
                              "OmbrixDBClient",
                              {
                                  {.name = "constructor", .method = construct, .is_constructor = true},
                                  {.name = "query", .method = client_query},
                                  {.name = "write", .method = client_write},
                                  {.name = "close", .method = close},
                                  // Internal: lib/write.js takes them off the prototype.
                                  {.name = "prepareWrite", .method = client_prepare_write},
                                  {.name = "sendPrepared", .method = send_prepared},
                                  {.name = "cancelPrepared", .method = cancel_prepared},
                              }};
  return desc;
}

}  // namespace ombrix
