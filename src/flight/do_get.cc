#include "flight/do_get.h"

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/client_callback.h>

#include <deque>
#include <future>
#include <mutex>

#include "flight/flight.pb.h"
#include "runtime/duration_text.h"
#include "runtime/worker_pool.h"

namespace ombrix::flight {

namespace protocol = ::arrow::flight::protocol;

const char* status_code_name(int code) {
  static const char* const kNames[] = {
      "OK",        "CANCELLED",      "UNKNOWN",           "INVALID_ARGUMENT",   "DEADLINE_EXCEEDED",
      "NOT_FOUND", "ALREADY_EXISTS", "PERMISSION_DENIED", "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION",
      "ABORTED",   "OUT_OF_RANGE",   "UNIMPLEMENTED",     "INTERNAL",           "UNAVAILABLE",
      "DATA_LOSS", "UNAUTHENTICATED"};
  return code >= 0 && code < 17 ? kNames[code] : "UNKNOWN";
}

namespace {

std::string describe(const grpc::Status& status) {
  std::string text = status_code_name(status.error_code());
  text += ": ";
  text += status.error_message();
  return text;
}

// Views of the received slices, which stay alive as long as a view does.
std::optional<std::vector<arrow::Buffer>> segments_of(grpc::ByteBuffer& received) {
  auto slices = std::make_shared<std::vector<grpc::Slice>>();
  if (!received.Dump(slices.get()).ok()) return std::nullopt;
  std::vector<arrow::Buffer> segments;
  for (const grpc::Slice& slice : *slices) segments.emplace_back(slices, slice.begin(), slice.size());
  return segments;
}

// Read ahead of the consumer, so that gRPC receives the next messages while
// one is being processed: small messages many at a time, large ones within a
// few MiB.
constexpr size_t kReadAheadMessages = 64;
constexpr size_t kReadAheadBytes = size_t{8} << 20;

}  // namespace

// Lives until gRPC's OnDone; the hold keeps the call open between reads,
// since reading stops while the consumer is behind by the read-ahead bound.
// Responses are read as raw bytes and parsed in place, so that the message
// bodies are views of what gRPC received rather than copies.
class DoGetReactor : public grpc::ClientReadReactor<grpc::ByteBuffer> {
 public:
  void begin(std::shared_ptr<DoGetReactor> self, const std::shared_ptr<grpc::Channel>& channel,
             const std::optional<std::string>& authorization, const std::string& ticket,
             std::chrono::milliseconds header_wait, DoGetCall::OnStarted on_started) {
    self_ = std::move(self);
    on_started_ = std::move(on_started);
    channel_ = channel;
    if (authorization) context_.AddMetadata("authorization", *authorization);
    request_.set_ticket(ticket);
    method_.emplace("/arrow.flight.protocol.FlightService/DoGet", grpc::internal::RpcMethod::SERVER_STREAMING,
                    channel_);
    std::weak_ptr<DoGetReactor> weak = self_;
    header_alarm_.Set(std::chrono::system_clock::now() + header_wait, [weak, header_wait](bool fired) {
      auto reactor = weak.lock();
      if (!reactor) return;
      if (fired) reactor->headers_timed_out(header_wait);
      runtime::release_elsewhere(std::move(reactor));
    });
    grpc::internal::ClientCallbackReaderFactory<grpc::ByteBuffer>::Create(channel_.get(), *method_, &context_,
                                                                          &request_, this);
    AddHold();
    StartCall();
  }

  void read_next(DoGetCall::OnRead on_read) {
    std::unique_lock lock(mutex_);
    if (std::optional<ReadOutcome> outcome = take_ready(lock)) {
      on_read(std::move(*outcome));
      return;
    }
    pending_ = std::move(on_read);
    const bool read = claim_read();  // else a read is under way, or OnDone reports the end
    lock.unlock();
    if (read) StartRead(&message_);
  }

  void cancel() {
    context_.TryCancel();
    std::unique_lock lock(mutex_);
    if (!reading_) release_hold(lock);
  }

  void OnReadInitialMetadataDone(bool ok) override {
    std::unique_lock lock(mutex_);
    if (ok) {
      auto on_started = std::exchange(on_started_, nullptr);
      auto self = self_;
      lock.unlock();
      header_alarm_.Cancel();
      if (on_started) on_started(std::make_unique<DoGetCall>(std::move(self)));
      return;
    }
    // Trailers-only (an error, or an empty OK response): no message follows.
    release_hold(lock);
  }

  void OnReadDone(bool ok) override {
    std::unique_lock lock(mutex_);
    reading_ = false;
    if (!ok) {
      release_hold(lock);
      return;
    }
    ReadOutcome outcome = parsed(message_);
    message_.Clear();
    // A message that is not FlightData ends the call, as a typed reader would.
    const bool failed = outcome.kind == ReadOutcome::Kind::Failure;
    failed_ = failed_ || failed;
    auto on_read = std::move(pending_);
    pending_ = nullptr;
    if (!on_read) {
      ready_bytes_ += size_of(outcome);
      ready_.push_back(std::move(outcome));
    }
    const bool read = claim_read();
    lock.unlock();
    if (failed) context_.TryCancel();
    if (read) StartRead(&message_);
    if (on_read) on_read(std::move(outcome));
  }

  void OnDone(const grpc::Status& status) override {
    std::unique_lock lock(mutex_);
    done_ = true;
    status_ = status;
    auto on_started = std::exchange(on_started_, nullptr);
    auto on_read = std::move(pending_);  // set only while nothing is ready
    pending_ = nullptr;
    ReadOutcome outcome = final_outcome();
    auto self = std::move(self_);
    lock.unlock();
    if (on_started) {
      header_alarm_.Cancel();
      if (status.ok()) {
        on_started(std::make_unique<DoGetCall>(self));
      } else {
        on_started(base::Failure{describe(status)});
      }
    }
    if (on_read) on_read(std::move(outcome));
    on_read = nullptr;
    // The last reference may hold the last channel, whose destruction joins
    // gRPC's callback threads: never drop it on one of them.
    runtime::release_elsewhere(std::move(self));
  }

 private:
  void release_hold(std::unique_lock<std::mutex>& lock) {
    if (hold_removed_) return;
    hold_removed_ = true;
    lock.unlock();
    RemoveHold();
    lock.lock();
  }

  void headers_timed_out(std::chrono::milliseconds wait) {
    auto on_started = [this] {
      std::lock_guard lock(mutex_);
      return std::exchange(on_started_, nullptr);
    }();
    if (!on_started) return;
    cancel();
    on_started(
        base::Failure{"DEADLINE_EXCEEDED: the server sent no response headers within " + runtime::duration_text(wait)});
  }

  // A message read ahead, or the end once the call is done; unlocks when it gives one.
  std::optional<ReadOutcome> take_ready(std::unique_lock<std::mutex>& lock) {
    if (!ready_.empty()) {
      ReadOutcome outcome = std::move(ready_.front());
      ready_.pop_front();
      ready_bytes_ -= size_of(outcome);
      const bool read = claim_read();
      lock.unlock();
      if (read) StartRead(&message_);
      return outcome;
    }
    if (done_) {
      ReadOutcome outcome = final_outcome();
      lock.unlock();
      return outcome;
    }
    return std::nullopt;
  }

  // Under mutex_: whether to start a read now (and marks it started).
  bool claim_read() {
    if (reading_ || hold_removed_ || done_ || failed_) return false;
    if (ready_.size() >= kReadAheadMessages || ready_bytes_ >= kReadAheadBytes) return false;
    reading_ = true;
    return true;
  }

  static size_t size_of(const ReadOutcome& outcome) {
    return outcome.message.header.size() + outcome.message.body_size();
  }

  static ReadOutcome parsed(grpc::ByteBuffer& received) {
    ReadOutcome outcome;
    auto segments = segments_of(received);
    auto message = segments ? parse_flight_data(*segments) : base::Failure{"the response message cannot be read"};
    if (!message.ok()) {
      outcome.kind = ReadOutcome::Kind::Failure;
      outcome.failure = "INTERNAL: " + message.error().message;
    } else {
      outcome.kind = ReadOutcome::Kind::Message;
      outcome.message = std::move(message).value();
    }
    return outcome;
  }

  ReadOutcome final_outcome() const {
    ReadOutcome outcome;
    if (!status_.ok()) {
      outcome.kind = ReadOutcome::Kind::Failure;
      outcome.failure = describe(status_);
    }
    return outcome;
  }

  std::shared_ptr<grpc::Channel> channel_;
  std::optional<grpc::internal::RpcMethod> method_;
  grpc::ClientContext context_;
  protocol::Ticket request_;
  grpc::ByteBuffer message_;
  std::shared_ptr<DoGetReactor> self_;

  grpc::Alarm header_alarm_;
  DoGetCall::OnStarted on_started_;  // until the start is reported
  std::mutex mutex_;
  bool done_ = false;
  bool reading_ = false;
  bool failed_ = false;  // a message did not parse: nothing more is read
  bool hold_removed_ = false;
  std::deque<ReadOutcome> ready_;  // read ahead, not yet asked for
  size_t ready_bytes_ = 0;
  grpc::Status status_;
  DoGetCall::OnRead pending_;
};

void DoGetCall::start_async(const std::shared_ptr<grpc::Channel>& channel,
                            const std::optional<std::string>& authorization, const std::string& ticket,
                            std::chrono::milliseconds header_wait, OnStarted on_started) {
  auto reactor = std::make_shared<DoGetReactor>();
  reactor->begin(reactor, channel, authorization, ticket, header_wait, std::move(on_started));
}

DoGetCall::Started DoGetCall::start(const std::shared_ptr<grpc::Channel>& channel,
                                    const std::optional<std::string>& authorization, const std::string& ticket,
                                    std::chrono::milliseconds header_wait) {
  auto outcome = std::make_shared<std::promise<Started>>();
  auto started = outcome->get_future();
  start_async(channel, authorization, ticket, header_wait,
              [outcome](Started result) { outcome->set_value(std::move(result)); });
  return started.get();
}

DoGetCall::DoGetCall(std::shared_ptr<DoGetReactor> reactor) : reactor_(std::move(reactor)) {}

DoGetCall::~DoGetCall() { reactor_->cancel(); }

void DoGetCall::read_next(OnRead on_read) { reactor_->read_next(std::move(on_read)); }

void DoGetCall::cancel() { reactor_->cancel(); }

}  // namespace ombrix::flight
