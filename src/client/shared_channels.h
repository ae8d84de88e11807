// One gRPC channel per target and settings in the process: clients made
// alike share it, so that many clients cost one connection, one name
// resolution and no growth of gRPC's own thread pools.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace grpc {
class Channel;
}

namespace ombrix {

// The live channel kept under `key` when it is ready; else a new one from
// `create`, kept under `key` from then on. Any thread.
std::shared_ptr<grpc::Channel> shared_channel(const std::string& key,
                                              const std::function<std::shared_ptr<grpc::Channel>()>& create);

}  // namespace ombrix
