#include "client/shared_channels.h"

#include <grpcpp/channel.h>

#include <map>
#include <mutex>

namespace ombrix {

std::shared_ptr<grpc::Channel> shared_channel(const std::string& key,
                                              const std::function<std::shared_ptr<grpc::Channel>()>& create) {
  static std::mutex mutex;
  static auto* channels = new std::map<std::string, std::weak_ptr<grpc::Channel>>();  // lives until exit
  std::lock_guard lock(mutex);
  std::erase_if(*channels, [](const auto& entry) { return entry.second.expired(); });
  auto& kept = (*channels)[key];
  // A channel that is not ready may be failing after an outage: a new
  // client connects afresh rather than inherit its state.
  if (auto channel = kept.lock(); channel && channel->GetState(false) == GRPC_CHANNEL_READY) return channel;
  auto channel = create();
  kept = channel;
  return channel;
}

}  // namespace ombrix
