// The response of a started call, read into an inbox as far ahead as the
// inbox has room: its messages in order, then how the call ended. The inbox
// is the only buffer between the network and the consumer, so an unread
// response holds the server back through HTTP/2 flow control.
#pragma once

#include <functional>
#include <memory>

#include "base/failure.h"
#include "flight/flight_data.h"
#include "runtime/bounded_channel.h"

namespace ombrix::flight {

using Inbox = runtime::BoundedChannel<FlightMessage, base::StreamEnd>;

// The weight of a message against the inbox's byte bound.
inline size_t weight_of(const FlightMessage& message) { return message.header.size() + message.body_size(); }

class Response {
 public:
  virtual ~Response() = default;
  // Starts reading, once, into a new inbox of `limits`; `on_ready` is the
  // inbox's (run under its lock, on the reading thread, when a message or
  // the end arrives for a receiver that found it empty). Reading pauses
  // while the inbox is at its bounds and resumes as the receiver takes.
  virtual std::shared_ptr<Inbox> read(runtime::ChannelLimits limits, std::function<void()> on_ready) = 0;
  // Cancels the call: the server sees it cancelled; the inbox ends with a
  // failure unless it has ended already.
  virtual void cancel() = 0;
};

}  // namespace ombrix::flight
