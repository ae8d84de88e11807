// The pool side of a query's result: reads one response message at a time,
// decodes it, serializes each record batch and sends its chunks. It never
// blocks a thread: a full channel and a pending read each resume it later.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arrow/decoder.h"
#include "enums.h"
#include "flight/do_get.h"
#include "runtime/bounded_channel.h"
#include "serializer/serializer.h"

namespace ombrix {

// The last item of a stream: the normal end, or the text of what failed.
struct StreamEnd {
  std::optional<std::string> failure;
};

using ChunkChannel = runtime::BoundedChannel<ResultChunk, StreamEnd>;

class ResultDriver : public std::enable_shared_from_this<ResultDriver> {
 public:
  ResultDriver(std::unique_ptr<flight::DoGetCall> call, SerializerKind kind);

  void start(std::shared_ptr<ChunkChannel> channel);
  // The channel has room again (or its receiver is gone).
  void resume();
  // The receiver is gone: the server sees the call cancelled.
  void cancel();

 private:
  void read_next();
  void on_read(flight::ReadOutcome outcome);
  void on_message(const flight::FlightMessage& message);
  void deliver();
  void fail(std::string text);

  std::unique_ptr<flight::DoGetCall> call_;
  SerializerKind kind_;
  std::shared_ptr<ChunkChannel> channel_;
  arrow::StreamDecoder decoder_;
  std::shared_ptr<const ChunkSource> source_;  // the batch being sent
  size_t next_chunk_ = 0;
};

}  // namespace ombrix
