// The gRPC channel of a client and the Flight metadata sent with every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/result.h"
#include "client/proxy.h"
#include "client/tls.h"

namespace grpc {
class Channel;
}

namespace ombrix {

struct FlightClient {
  std::shared_ptr<grpc::Channel> channel;
  std::optional<std::string> authorization;  // "Bearer " + token, when a token was given
};

// HTTP/2 keep-alive in whole seconds. Interval 0 turns pings off; timeout 0
// leaves gRPC's default.
struct KeepAlive {
  uint32_t interval_s = 5;
  uint32_t timeout_s = 20;
};

// A connection that opens but never becomes ready gives up after this long
// (gRPC itself would wait 20 s per attempt, then retry forever).
constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);

struct ChannelSettings {
  KeepAlive keep_alive;
  std::optional<TlsMaterial> tls;  // https only; absent: the system's roots
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::optional<Proxy> proxy;  // absent: a direct connection, whatever the environment says
};

// The checked target, credentials and channel arguments; no network yet.
struct Endpoint;

// Checks that "Bearer " + token can travel as gRPC metadata (printable ASCII).
Result<std::string> bearer_value(const std::string& token);

// Builds the endpoint from `host` (http: plain, https: TLS with the given CA
// or the system's roots, and the client certificate when given).
Result<std::shared_ptr<const Endpoint>> create_endpoint(const std::string& host, const ChannelSettings& settings);

using ConnectDone = std::function<void(Result<std::shared_ptr<grpc::Channel>>)>;

// Connects without holding the calling thread: `done` runs once, on a gRPC
// thread, with the ready channel or "error connecting: ...".
void connect_channel_async(std::shared_ptr<const Endpoint> endpoint, ConnectDone done);

// The same, waiting on the calling thread until `done` would run.
Result<std::shared_ptr<grpc::Channel>> connect_channel(std::shared_ptr<const Endpoint> endpoint);

// Reports each connectivity state a channel enters ("CONNECTING", "READY",
// "TRANSIENT_FAILURE", ...), so that reconnects can be seen: `on_change`
// runs on a gRPC thread, never after stop() returned. The channel is let go
// within a second of stop().
class ChannelWatch {
 public:
  using OnChange = std::function<void(const char* state)>;
  static std::unique_ptr<ChannelWatch> start(std::shared_ptr<grpc::Channel> channel, OnChange on_change);
  ~ChannelWatch();
  void stop();

  struct Shared;

 private:
  explicit ChannelWatch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace ombrix
