// The gRPC channel of a client and the Flight metadata sent with every call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace grpc {
class Channel;
}

namespace ombrix {

struct FlightClient {
  std::shared_ptr<grpc::Channel> channel;
  std::optional<std::string> authorization;  // "Bearer " + token, when a token was given
};

}  // namespace ombrix
