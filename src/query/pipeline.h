// The pool side of a query's result, with no JavaScript in it: takes the
// response's messages from its inbox in order, has the serializer make
// items of them and sends the items into the result channel, which the
// JavaScript thread drains (query/result_stream.cc). It runs as one pool
// task at a time and never blocks a thread: an empty inbox and a full
// result channel each run it again once they change.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/failure.h"
#include "flight/response.h"
#include "runtime/block_memory.h"
#include "runtime/bounded_channel.h"
#include "serializer/serializer.h"

namespace ombrix {

using ResultChannel = runtime::BoundedChannel<ResultItem, base::StreamEnd>;

struct PipelineLimits {
  // Messages read ahead of their decoding: as much as the reactor's read-ahead
  // and the inbox that this one replaces held together; less slows Raw down.
  runtime::ChannelLimits read_ahead{128, size_t{10} << 20};
  // Items made ahead of JavaScript: a batch or more ahead of the reader,
  // bounded in bytes whatever the batch size.
  runtime::ChannelLimits results{64, size_t{2} << 20};

  // These bounds, each a part of what the process's open queries share:
  // a query alone keeps them whole, several at once divide them.
  static PipelineLimits shared();
};

class ResultPipeline : public std::enable_shared_from_this<ResultPipeline> {
 public:
  // Starts reading the response at once. `on_results` is the result
  // channel's on_ready: it runs under the channel's lock, on a pool thread,
  // when an item or the end arrives for a receiver that found it empty.
  static std::shared_ptr<ResultPipeline> start(std::unique_ptr<flight::Response> response,
                                               std::unique_ptr<Serializer> serializer, std::function<void()> on_results,
                                               PipelineLimits limits = PipelineLimits::shared());
  ResultPipeline(const ResultPipeline&) = delete;
  ResultPipeline& operator=(const ResultPipeline&) = delete;
  ~ResultPipeline();

  // The receiving end, for one receiver; it closes the channel when it goes.
  ResultChannel& results() { return *results_; }
  // The receiver is gone: the call is cancelled and nothing more is made.
  void cancel();
  // Ends the result with `reason` after the items made before it (the
  // client was closed); the server sees the call cancelled. An end that
  // is already known stays.
  void fail(std::string reason);

 private:
  // Streaming: reading, making items and sending them. Ending: how the
  // result ends is known; what was read before it is still to be made and
  // sent. Closed: the end was sent, or the receiver is gone.
  enum class Phase { Streaming, Ending, Closed };
  // Whether a pool task runs the pipeline, and whether it must look again.
  enum class Run { Idle, Running, Again };
  // What another thread asked for, taken at the next step.
  struct Request {
    bool cancel = false;  // else fail with `reason`
    std::string reason;
  };
  struct Ready {
    ResultItem item;
    size_t weight = 0;
  };

  ResultPipeline(std::unique_ptr<flight::Response> response, std::unique_ptr<Serializer> serializer);

  static void schedule(const std::weak_ptr<ResultPipeline>& weak);
  void request(Request request);
  void run();
  void take_request();
  // One piece of work; false when there is none until something changes.
  bool step();
  bool send_ready();
  bool should_take(Holding holding);
  bool take_item();
  bool read_message();

  // The transitions of the phase.
  void end_with(base::StreamEnd end);  // Streaming -> Ending
  void send_end();                     // Ending -> Closed
  void close();                        // -> Closed
  void release();

  runtime::BlockReuse reuse_;  // freed batch memory is kept for the next batches while the query is open
  std::unique_ptr<flight::Response> response_;
  std::unique_ptr<Serializer> serializer_;
  std::shared_ptr<flight::Inbox> inbox_;
  std::shared_ptr<ResultChannel> results_;

  // Used by the running task only.
  Phase phase_ = Phase::Streaming;
  base::StreamEnd end_;         // while Ending
  std::optional<Ready> ready_;  // made, refused by a full channel

  std::mutex mutex_;
  Run run_ = Run::Idle;
  std::optional<Request> request_;
};

}  // namespace ombrix
