// The pool side of a query's result: reads the response one message at a
// time, decodes it, serializes each record batch and sends its chunks. One
// batch is prepared ahead while the previous one is being sent, so that
// JavaScript does not wait for a conversion at each batch boundary. It never
// blocks a thread: a full channel and a pending read each resume it later.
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

using ChunkChannel = runtime::BoundedChannel<ResultChunk, StreamEnd>;

class ResultDriver : public std::enable_shared_from_this<ResultDriver> {
 public:
  ResultDriver(std::unique_ptr<flight::DoGetCall> call, SerializerKind kind);
  ~ResultDriver();

  void start(std::shared_ptr<ChunkChannel> channel);
  // The channel has room again (or its receiver is gone).
  void resume();
  // The receiver is gone: the server sees the call cancelled.
  void cancel();
  // Ends the stream with `reason` after the chunks already made (the client
  // was closed); the server sees the call cancelled.
  void fail(std::string reason);

 private:
  void read_next();
  void process(flight::ReadOutcome outcome);
  void on_read(flight::ReadOutcome outcome);
  void on_message(const flight::FlightMessage& message);
  void fail_decoding(const arrow::Error& error);
  void on_serialized(BatchOutcome outcome);
  void add_batch(std::shared_ptr<const ChunkSource> source);
  void continue_reading();
  void end_with(StreamEnd end);
  void deliver();
  // Under mutex_: whether another read may start now (and marks it started).
  bool claim_read();

  std::unique_ptr<flight::DoGetCall> call_;
  SerializerKind kind_;
  std::shared_ptr<ChunkChannel> channel_;
  arrow::StreamDecoder decoder_;  // used by one read at a time
  std::unique_ptr<RawStream> raw_;  // Raw reads the messages itself

  std::mutex mutex_;
  std::deque<std::shared_ptr<const ChunkSource>> ready_;  // serialized, not yet fully sent
  size_t next_chunk_ = 0;                                 // of ready_.front()
  std::optional<StreamEnd> end_;                          // sent after the ready batches
  bool reading_ = false;                                  // a read or its decoding is under way
  bool read_wanted_ = false;                              // by the thread in process()
  bool delivering_ = false;
  bool deliver_again_ = false;
  bool closed_ = false;  // the receiver is gone
  bool ended_ = false;   // the first end wins: a failure forced by fail() over the cancelled read
};

}  // namespace ombrix
