// The gRPC channel of a client and the Flight metadata sent with every call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/result.h"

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

// Checks that "Bearer " + token can travel as gRPC metadata (printable ASCII).
Result<std::string> bearer_value(const std::string& token);

// Builds the endpoint from `host` (http: plain, https: TLS with the system's
// roots) and connects it before returning, so the JavaScript thread waits.
Result<std::shared_ptr<grpc::Channel>> connect_channel(const std::string& host, KeepAlive keep_alive);

}  // namespace ombrix
