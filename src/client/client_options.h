// The options object of the client (constructor and connect): keep-alive,
// TLS material, time limits and the proxy.
#pragma once

#include <node_api.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "bridge/result.h"
#include "client/proxy.h"
#include "client/tls.h"
#include "kinds.h"

namespace ombrix {

// A response's headers are awaited this long; a write on which no byte
// moves for this long fails.
constexpr std::chrono::milliseconds kResponseTimeout = std::chrono::seconds(60);
constexpr std::chrono::milliseconds kWriteIdleTimeout = std::chrono::seconds(300);

struct ClientOptions {
  std::optional<uint32_t> keep_alive_interval;
  std::optional<uint32_t> keep_alive_timeout;
  std::optional<TlsMaterial> tls;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> response_timeout;
  std::optional<std::chrono::milliseconds> write_idle_timeout;
  std::optional<ProxyOption> proxy;
  std::optional<Int64Mode> int64;  // the queries' default
};

Result<ClientOptions> to_client_options(napi_env env, napi_value value);

// A time limit in milliseconds: a whole number from 1 to 2^31-1. There is
// no "no limit": a server that never answers must not hold a call forever.
Result<std::chrono::milliseconds> to_time_limit(napi_env env, napi_value value);

// 'auto', 'bigint' or 'string', for the client and for each query.
Result<Int64Mode> to_int64_mode(napi_env env, napi_value value);

}  // namespace ombrix
