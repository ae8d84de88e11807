// The Flight DoGet call: waits for the response headers, then reads the
// response into an inbox (flight/response.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flight/response.h"

namespace grpc {
class Channel;
}

namespace ombrix::flight {

class DoGetReactor;

// A call still waiting for its response headers, which its caller may give
// up: cancel_start() cancels the call, so that on_started reports CANCELLED
// and the server sees the cancellation. Once started, it does nothing.
class PendingStart {
 public:
  virtual ~PendingStart() = default;
  virtual void cancel_start() = 0;
};

// A server that takes the call but never answers would otherwise hold the
// waiting JavaScript thread forever.
constexpr std::chrono::milliseconds kHeaderWait = std::chrono::seconds(60);

class DoGetCall final : public Response {
 public:
  // The started call, or the text of the failure that ended it.
  using Started = base::Result<std::unique_ptr<DoGetCall>, base::Failure>;
  using OnStarted = std::function<void(Started)>;

  // Starts the call without waiting: `on_started` runs once, on a gRPC
  // thread, when the server sent its response headers or the call ended. A
  // call that ends with an error before any header gives that error's text;
  // an empty OK response gives a call that reads as ended. No headers within
  // `header_wait` cancels the call and gives a failure. The start can be
  // cancelled while it waits, as long as the call lives.
  static std::weak_ptr<PendingStart> start_async(const std::shared_ptr<grpc::Channel>& channel,
                                                 const std::optional<std::string>& authorization,
                                                 const std::string& ticket, std::chrono::milliseconds header_wait,
                                                 OnStarted on_started);

  // The same, blocking the calling thread until `on_started` would run.
  static Started start(const std::shared_ptr<grpc::Channel>& channel, const std::optional<std::string>& authorization,
                       const std::string& ticket, std::chrono::milliseconds header_wait = kHeaderWait);

  std::shared_ptr<Inbox> read(runtime::ChannelLimits limits, std::function<void()> on_ready) override;

  explicit DoGetCall(std::shared_ptr<DoGetReactor> reactor);
  DoGetCall(const DoGetCall&) = delete;
  DoGetCall& operator=(const DoGetCall&) = delete;
  // Cancels the call when it is still open.
  ~DoGetCall() override;
  void cancel() override;

 private:
  std::shared_ptr<DoGetReactor> reactor_;
};

// The gRPC status code name ("UNAVAILABLE", "RESOURCE_EXHAUSTED", ...).
const char* status_code_name(int code);

}  // namespace ombrix::flight
