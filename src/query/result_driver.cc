#include "query/result_driver.h"

#include "runtime/worker_pool.h"

namespace ombrix {
namespace {

arrow::Buffer to_buffer(const std::shared_ptr<std::string>& bytes) {
  return arrow::Buffer(bytes, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
}

}  // namespace

ResultDriver::ResultDriver(std::unique_ptr<flight::DoGetCall> call, SerializerKind kind)
    : call_(std::move(call)), kind_(kind) {}

void ResultDriver::start(std::shared_ptr<ChunkChannel> channel) {
  channel_ = std::move(channel);
  read_next();
}

void ResultDriver::resume() {
  runtime::spawn([self = shared_from_this()] { self->deliver(); });
}

void ResultDriver::cancel() { call_->cancel(); }

void ResultDriver::read_next() {
  // gRPC's thread only hands the message over; decoding runs on the pool.
  // The reference moves on to the pool: the driver (and with it the call and
  // its channel) must not be destroyed on a gRPC callback thread.
  call_->read_next([self = shared_from_this()](flight::ReadOutcome outcome) mutable {
    runtime::spawn(
        [self = std::move(self), outcome = std::move(outcome)]() mutable { self->on_read(std::move(outcome)); });
  });
}

void ResultDriver::on_read(flight::ReadOutcome outcome) {
  switch (outcome.kind) {
    case flight::ReadOutcome::Kind::Message:
      on_message(outcome.message);
      return;
    case flight::ReadOutcome::Kind::End:
      channel_->finish(StreamEnd{});
      return;
    case flight::ReadOutcome::Kind::Failure:
      channel_->finish(StreamEnd{"Query response failed: " + outcome.failure});
      return;
  }
}

void ResultDriver::on_message(const flight::FlightMessage& message) {
  // Messages without an IPC header (only app_metadata) carry no data.
  if (message.header->empty()) return read_next();
  arrow::DecodeItem item = decoder_.push(to_buffer(message.header), to_buffer(message.body));
  if (arrow::is_error(item)) {
    return fail("Query response message could not be decoded: " + std::get<arrow::Error>(item).message);
  }
  if (!arrow::is_batch(item)) return read_next();
  auto batch = std::make_shared<const arrow::RecordBatch>(std::get<arrow::RecordBatch>(std::move(item)));
  BatchOutcome outcome = serialize_batch(kind_, batch);
  if (auto* failure = std::get_if<std::string>(&outcome)) return fail(std::move(*failure));
  source_ = std::get<std::shared_ptr<const ChunkSource>>(std::move(outcome));
  next_chunk_ = 0;
  deliver();
}

void ResultDriver::deliver() {
  while (source_ && next_chunk_ < source_->chunk_count()) {
    ResultChunk chunk{source_, next_chunk_};
    switch (channel_->send(chunk)) {
      case ChunkChannel::SendResult::Sent:
        ++next_chunk_;
        break;
      case ChunkChannel::SendResult::Full:
        return;  // resume() continues here
      case ChunkChannel::SendResult::Closed:
        source_.reset();
        call_->cancel();
        return;
    }
  }
  source_.reset();
  read_next();
}

void ResultDriver::fail(std::string text) {
  channel_->finish(StreamEnd{std::move(text)});
  call_->cancel();
}

}  // namespace ombrix
