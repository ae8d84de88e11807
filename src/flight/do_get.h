// The Flight DoGet call: waits for the response headers, then hands the
// response messages on one at a time. Reading runs a bounded way ahead of the
// consumer, so an unread response holds the server back through HTTP/2 flow
// control.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flight/flight_data.h"

namespace grpc {
class Channel;
}

namespace ombrix::flight {

struct ReadOutcome {
  enum class Kind { Message, End, Failure };
  Kind kind = Kind::End;
  FlightMessage message;
  std::string failure;  // "CODE: text" of the call's final status
};

class DoGetReactor;

// A server that takes the call but never answers would otherwise hold the
// waiting JavaScript thread forever.
constexpr std::chrono::milliseconds kHeaderWait = std::chrono::seconds(60);

class DoGetCall {
 public:
  using OnRead = std::function<void(ReadOutcome)>;

  // The started call, or the text of the failure that ended it.
  using Started = base::Result<std::unique_ptr<DoGetCall>, base::Failure>;
  using OnStarted = std::function<void(Started)>;

  // Starts the call without waiting: `on_started` runs once, on a gRPC
  // thread, when the server sent its response headers or the call ended. A
  // call that ends with an error before any header gives that error's text;
  // an empty OK response gives a call that reads as ended. No headers within
  // `header_wait` cancels the call and gives a failure.
  static void start_async(const std::shared_ptr<grpc::Channel>& channel,
                          const std::optional<std::string>& authorization, const std::string& ticket,
                          std::chrono::milliseconds header_wait, OnStarted on_started);

  // The same, blocking the calling thread until `on_started` would run.
  static Started start(const std::shared_ptr<grpc::Channel>& channel, const std::optional<std::string>& authorization,
                       const std::string& ticket, std::chrono::milliseconds header_wait = kHeaderWait);

  // Asks for the next message. `on_read` runs exactly once, on a gRPC thread
  // (or at once on this thread when it was read ahead or the call has
  // already ended). One read at a time.
  void read_next(OnRead on_read);

  explicit DoGetCall(std::shared_ptr<DoGetReactor> reactor);
  DoGetCall(const DoGetCall&) = delete;
  DoGetCall& operator=(const DoGetCall&) = delete;
  // Cancels the call when it is still open.
  ~DoGetCall();
  // Cancels the call; a pending or later read reports a failure.
  void cancel();

 private:
  std::shared_ptr<DoGetReactor> reactor_;
};

// The gRPC status code name ("UNAVAILABLE", "RESOURCE_EXHAUSTED", ...).
const char* status_code_name(int code);

}  // namespace ombrix::flight
