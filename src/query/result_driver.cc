#include "query/result_driver.h"

#include "runtime/worker_pool.h"

namespace ombrix {
namespace {

// Serialized batches held besides the channel: the one being sent and one ahead.
constexpr size_t kBatchesAhead = 2;

arrow::Buffer to_buffer(const std::shared_ptr<std::string>& bytes) {
  return arrow::Buffer(bytes, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
}

}  // namespace

ResultDriver::ResultDriver(std::unique_ptr<flight::DoGetCall> call, SerializerKind kind)
    : call_(std::move(call)), kind_(kind) {}

void ResultDriver::start(std::shared_ptr<ChunkChannel> channel) {
  channel_ = std::move(channel);
  {
    std::lock_guard lock(mutex_);
    reading_ = true;
  }
  read_next();
}

void ResultDriver::resume() {
  runtime::spawn([self = shared_from_this()] { self->deliver(); });
}

void ResultDriver::cancel() { call_->cancel(); }

void ResultDriver::read_next() {
  // gRPC's thread only hands the message over; decoding runs on the pool.
  // The reference moves on to the pool: the driver (and with it the call
  // and its channel) must not be destroyed on a gRPC callback thread.
  call_->read_next([self = shared_from_this()](flight::ReadOutcome outcome) mutable {
    auto holder = std::make_shared<std::shared_ptr<ResultDriver>>(std::move(self));
    bool queued = runtime::spawn([holder, outcome = std::move(outcome)]() mutable {
      auto driver = std::move(*holder);
      driver->on_read(std::move(outcome));
    });
    if (!queued) runtime::release_elsewhere(std::move(*holder));  // the pool is stopping
  });
}

void ResultDriver::on_read(flight::ReadOutcome outcome) {
  switch (outcome.kind) {
    case flight::ReadOutcome::Kind::Message:
      return on_message(outcome.message);
    case flight::ReadOutcome::Kind::End:
      return end_with(StreamEnd{});
    case flight::ReadOutcome::Kind::Failure:
      return end_with(StreamEnd{"Query response failed: " + outcome.failure});
  }
}

void ResultDriver::on_message(const flight::FlightMessage& message) {
  // Messages without an IPC header (only app_metadata) carry no data.
  if (message.header->empty()) return continue_reading();
  auto item = decoder_.push(to_buffer(message.header), to_buffer(message.body));
  if (!item.ok()) {
    call_->cancel();
    return end_with(StreamEnd{"Query response message could not be decoded: " + item.error().message});
  }
  if (!item.value()) return continue_reading();
  auto batch = std::make_shared<const arrow::RecordBatch>(std::move(*item.value()));
  BatchOutcome outcome = serialize_batch(kind_, batch);
  if (auto* failure = std::get_if<std::string>(&outcome)) {
    call_->cancel();
    return end_with(StreamEnd{std::move(*failure)});
  }
  add_batch(std::get<std::shared_ptr<const ChunkSource>>(std::move(outcome)));
}

void ResultDriver::add_batch(std::shared_ptr<const ChunkSource> source) {
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(source));
  }
  continue_reading();
  deliver();
}

bool ResultDriver::claim_read() {
  if (reading_ || closed_ || end_ || ready_.size() >= kBatchesAhead) return false;
  reading_ = true;
  return true;
}

void ResultDriver::continue_reading() {
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
    again = claim_read();
  }
  if (again) read_next();
}

void ResultDriver::end_with(StreamEnd end) {
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
    end_.emplace(std::move(end));
  }
  deliver();
}

void ResultDriver::deliver() {
  std::unique_lock lock(mutex_);
  if (delivering_) {
    deliver_again_ = true;
    return;
  }
  delivering_ = true;
  bool start_read = false;
  bool cancel_call = false;
  do {
    deliver_again_ = false;
    while (!ready_.empty() && !closed_) {
      std::shared_ptr<const ChunkSource> source = ready_.front();
      ChunkChannel::SendResult result = ChunkChannel::SendResult::Sent;
      while (next_chunk_ < source->chunk_count()) {
        ResultChunk chunk{source, next_chunk_};
        lock.unlock();
        result = channel_->send(chunk);
        lock.lock();
        if (result != ChunkChannel::SendResult::Sent) break;
        ++next_chunk_;
      }
      if (result == ChunkChannel::SendResult::Full) break;  // resume() continues here
      if (result == ChunkChannel::SendResult::Closed) {
        closed_ = true;
        cancel_call = true;
        ready_.clear();
        break;
      }
      ready_.pop_front();
      next_chunk_ = 0;
    }
    if (ready_.empty() && end_ && !closed_) {
      channel_->finish(std::move(*end_));
      end_.reset();
      closed_ = true;  // nothing follows the end
    }
    start_read = start_read || claim_read();
  } while (deliver_again_);
  delivering_ = false;
  lock.unlock();
  if (cancel_call) call_->cancel();
  if (start_read) read_next();
}

}  // namespace ombrix
