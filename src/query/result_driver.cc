#include "query/result_driver.h"

#include <utility>

#include "runtime/worker_pool.h"
#include "serializer/raw_serializer.h"

namespace ombrix {
namespace {

// Decoded rows gathered into one item at most; beyond it the inbox waits
// until the item is in the channel.
constexpr size_t kGatherRows = 8192;
constexpr size_t kGatherBytes = size_t{2} << 20;
// Below this, gathered rows wait for JavaScript to take what is queued
// before they become an item: many small batches make few items.
constexpr size_t kItemRows = 1024;
constexpr size_t kItemBytes = size_t{256} << 10;
// Messages read ahead of their decoding.
constexpr size_t kInboxMessages = 64;
constexpr size_t kInboxBytes = size_t{2} << 20;

}  // namespace

ResultDriver::ResultDriver(std::unique_ptr<flight::DoGetCall> call, SerializerKind kind)
    : call_(std::move(call)), kind_(kind) {
  if (kind == SerializerKind::Raw) raw_ = std::make_unique<RawStream>();
}

ResultDriver::~ResultDriver() = default;

void ResultDriver::start(std::shared_ptr<ResultChannel> channel) {
  channel_ = std::move(channel);
  continue_reading();
}

void ResultDriver::resume() {
  runtime::spawn([self = shared_from_this()] { self->deliver(); });
}

void ResultDriver::cancel() { call_->cancel(); }

void ResultDriver::fail(std::string reason) {
  {
    std::lock_guard lock(mutex_);
    if (end_ || closed_) return;  // the first end wins
    end_.emplace(StreamEnd{std::move(reason)});
  }
  call_->cancel();  // a read in flight ends without starting another
  deliver();
}

void ResultDriver::read_next() {
  call_->read_next([self = shared_from_this()](flight::ReadOutcome outcome) mutable {
    auto keep = std::move(self);
    keep->on_read(keep, std::move(outcome));
  });
}

// On a gRPC thread: queues the outcome, starts the next read while there is
// room, and leaves the decoding to the pool. No reference to the driver is
// dropped here: the last one must not go on a gRPC thread.
void ResultDriver::on_read(std::shared_ptr<ResultDriver> keep, flight::ReadOutcome outcome) {
  bool again = false, start_processing = false;
  {
    std::lock_guard lock(mutex_);
    reading_ = false;
    if (outcome.kind == flight::ReadOutcome::Kind::Message) {
      inbox_bytes_ += outcome.message.header.size() + outcome.message.body_size();
    } else {
      inbox_ended_ = true;
    }
    inbox_.push_back(Inbound{std::move(outcome), std::move(keep)});
    again = claim_read();
    start_processing = !std::exchange(processing_, true);
  }
  if (again) read_next();
  if (!start_processing) return;
  auto holder = std::make_shared<std::shared_ptr<ResultDriver>>(shared_from_this());
  bool queued = runtime::spawn([holder]() mutable {
    auto driver = std::move(*holder);
    driver->process();
  });
  if (!queued) runtime::release_elsewhere(std::move(*holder));  // the pool is stopping
}

void ResultDriver::process() {
  for (;;) {
    Inbound inbound;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || end_) {  // nothing after the end or a failure is delivered
        inbox_.clear();
        inbox_bytes_ = 0;
      }
      const bool blocked =
          !inbox_.empty() && inbox_.front().outcome.kind == flight::ReadOutcome::Kind::Message && !converter_has_room();
      if (inbox_.empty() || blocked) {
        processing_ = false;  // deliver() starts it again once there is room
        return;
      }
      inbound = std::move(inbox_.front());
      inbox_.pop_front();
      const flight::ReadOutcome& outcome = inbound.outcome;
      if (outcome.kind == flight::ReadOutcome::Kind::Message) {
        inbox_bytes_ -= outcome.message.header.size() + outcome.message.body_size();
      }
    }
    handle(std::move(inbound.outcome));
  }
}

void ResultDriver::handle(flight::ReadOutcome outcome) {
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
  if (message.header.empty()) return continue_reading();
  if (raw_) {
    // Raw frames the received messages where it can, so it sees them whole.
    RawStream::Pushed pushed = raw_->push(message);
    if (!pushed.ok()) return fail_decoding(pushed.error());
    if (pushed.value()) return on_converted(std::move(*pushed.value()));
    return continue_reading();
  }
  auto item = decoder_.push(message.header, message.body());
  if (!item.ok()) return fail_decoding(item.error());
  if (!item.value()) return continue_reading();  // a schema or a dictionary
  // Only the row serializers decode here: their batches are gathered.
  auto batch = std::make_shared<const arrow::RecordBatch>(std::move(*item.value()));
  if (batch->num_rows == 0) return continue_reading();  // no rows, no chunks
  {
    std::lock_guard lock(mutex_);
    gathered_rows_ += static_cast<size_t>(batch->num_rows);
    gathered_bytes_ += message.body_size();
    gathered_.push_back(std::move(batch));
  }
  continue_reading();
  deliver();
}

void ResultDriver::fail_decoding(const arrow::Error& error) {
  call_->cancel();
  end_with(StreamEnd{"Query response message could not be decoded: " + error.message});
}

// An item made of one batch (Raw), waiting for room in the channel.
void ResultDriver::on_converted(BatchOutcome outcome) {
  if (!outcome.ok()) {
    call_->cancel();
    return end_with(StreamEnd{std::move(outcome).error().message});
  }
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(outcome).value();
  }
  continue_reading();
  deliver();
}

bool ResultDriver::converter_has_room() const {
  if (delivers_rows(kind_)) return gathered_rows_ < kGatherRows && gathered_bytes_ < kGatherBytes;
  return pending_ == nullptr;
}

bool ResultDriver::claim_read() {
  if (reading_ || closed_ || end_ || inbox_ended_) return false;
  if (!inbox_.empty() && (inbox_.size() >= kInboxMessages || inbox_bytes_ >= kInboxBytes)) return false;
  reading_ = true;
  return true;
}

void ResultDriver::continue_reading() {
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    again = claim_read();
  }
  if (again) read_next();
}

void ResultDriver::end_with(StreamEnd end) {
  {
    std::lock_guard lock(mutex_);
    if (!end_) end_.emplace(std::move(end));
  }
  deliver();
}

bool ResultDriver::convert_gathered(std::unique_lock<std::mutex>& lock) {
  BatchGroup group = std::move(gathered_);
  gathered_.clear();
  gathered_rows_ = 0;
  gathered_bytes_ = 0;
  lock.unlock();
  BatchOutcome outcome = serialize_row_batches(kind_, group);
  group.clear();
  lock.lock();
  if (!outcome.ok()) {
    // Earlier items stay before the end; nothing after the failure is sent.
    end_.emplace(StreamEnd{std::move(outcome).error().message});
    gathered_.clear();
    gathered_rows_ = 0;
    gathered_bytes_ = 0;
    return false;
  }
  pending_ = std::move(outcome).value();
  return true;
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
    while (!closed_) {
      if (pending_ == nullptr && !gathered_.empty()) {
        const bool small = gathered_rows_ < kItemRows && gathered_bytes_ < kItemBytes;
        if (small && !end_ && !channel_->empty_or_notify()) break;  // resume() continues here
        if (!convert_gathered(lock)) cancel_call = true;
        continue;
      }
      if (pending_ == nullptr) break;
      ResultItem item = pending_;
      const size_t bytes = item->byte_size();
      lock.unlock();
      ResultChannel::SendResult result = channel_->send(item, bytes);
      lock.lock();
      if (result == ResultChannel::SendResult::Full) break;  // resume() continues here
      if (result == ResultChannel::SendResult::Closed) {
        closed_ = true;
        cancel_call = true;
        pending_ = nullptr;
        gathered_.clear();
        break;
      }
      pending_ = nullptr;
    }
    if (pending_ == nullptr && gathered_.empty() && end_ && !closed_) {
      channel_->finish(std::move(*end_));
      end_.reset();
      closed_ = true;  // nothing follows the end
    }
    start_read = start_read || claim_read();
  } while (deliver_again_);
  delivering_ = false;
  const bool start_processing = !closed_ && !processing_ && !inbox_.empty() && converter_has_room();
  if (start_processing) processing_ = true;
  // Once closed, what waits is never processed: its references to the
  // driver go now (the caller holds another), outside the lock.
  std::deque<Inbound> dropped;
  if (closed_) {
    dropped.swap(inbox_);
    inbox_bytes_ = 0;
  }
  lock.unlock();
  if (cancel_call) call_->cancel();
  if (start_read) read_next();
  if (start_processing) resume_processing();
}

void ResultDriver::resume_processing() {
  runtime::spawn([self = shared_from_this()] { self->process(); });
}

}  // namespace ombrix
