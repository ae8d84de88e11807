// The pool side of a query's result: reads the response a message at a time
// into an inbox (the next read starts from gRPC's callback, so a stream of
// small messages costs no thread hop each), decodes the messages in order on
// the pool, converts the record batches and sends one item per conversion
// into the result channel. While the channel is full the row
// serializers keep reading and gather the batches that arrive, converting
// them as one item once there is room, so that small batches cost one
// hand-over each only while JavaScript keeps up. It never blocks a thread: a
// full channel and a pending read each resume it later.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "arrow/decoder.h"
#include "enums.h"
#include "flight/do_get.h"
#include "runtime/bounded_channel.h"
#include "serializer/serializer.h"

namespace ombrix {

class RawStream;  // serializer/raw_serializer.h

// The last item of a stream: the normal end, or the text of what failed.
struct StreamEnd {
  std::optional<std::string> failure;
};

using ResultItem = std::shared_ptr<const ChunkSource>;
using ResultChannel = runtime::BoundedChannel<ResultItem, StreamEnd>;

class ResultDriver : public std::enable_shared_from_this<ResultDriver> {
 public:
  ResultDriver(std::unique_ptr<flight::DoGetCall> call, SerializerKind kind);
  ~ResultDriver();

  void start(std::shared_ptr<ResultChannel> channel);
  // The channel has room again (or its receiver is gone).
  void resume();
  // The receiver is gone: the server sees the call cancelled.
  void cancel();
  // Ends the stream with `reason` after the items already made (the client
  // was closed); the server sees the call cancelled.
  void fail(std::string reason);

 private:
  void read_next();
  // `keep` is the read's reference to the driver: it travels with the
  // outcome to the pool, where it is dropped.
  void on_read(std::shared_ptr<ResultDriver> keep, flight::ReadOutcome outcome);
  // Handles the inbox in order, on one pool thread at a time.
  void process();
  void handle(flight::ReadOutcome outcome);
  void on_message(const flight::FlightMessage& message);
  void fail_decoding(const arrow::Error& error);
  void on_converted(BatchOutcome outcome);
  void continue_reading();
  void end_with(StreamEnd end);
  void deliver();
  // Under mutex_: converts what was gathered into pending_ (the lock is
  // released meanwhile); false when the conversion failed.
  bool convert_gathered(std::unique_lock<std::mutex>& lock);
  // Under mutex_: whether another read may start now (and marks it started).
  bool claim_read();
  // Under mutex_: whether the next message may be decoded now.
  bool converter_has_room() const;
  void resume_processing();

  std::unique_ptr<flight::DoGetCall> call_;
  SerializerKind kind_;
  std::shared_ptr<ResultChannel> channel_;
  arrow::StreamDecoder decoder_;    // used by one read at a time
  std::unique_ptr<RawStream> raw_;  // Raw reads the messages itself

  std::mutex mutex_;
  struct Inbound {
    flight::ReadOutcome outcome;
    std::shared_ptr<ResultDriver> keep;
  };
  std::deque<Inbound> inbox_;  // read, not yet decoded
  size_t inbox_bytes_ = 0;
  bool inbox_ended_ = false;  // the last outcome of the call is in the inbox
  bool processing_ = false;
  ResultItem pending_;   // converted, refused by a full channel
  BatchGroup gathered_;  // decoded, not yet converted
  size_t gathered_rows_ = 0;
  size_t gathered_bytes_ = 0;
  std::optional<StreamEnd> end_;  // sent after the items before it
  bool reading_ = false;          // a read is under way
  bool delivering_ = false;
  bool deliver_again_ = false;
  bool closed_ = false;  // the receiver is gone, or the end was sent
};

}  // namespace ombrix
