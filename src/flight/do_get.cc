#include "flight/do_get.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/client_callback.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "flight/flight.pb.h"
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

std::string describe_wait(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

}  // namespace

// Lives until gRPC's OnDone; the hold keeps the call open between reads,
// since reading stops while the consumer is behind by the read-ahead bound.
// Responses are read as raw bytes and parsed in place, so that the message
// bodies are views of what gRPC received rather than copies.
class DoGetReactor : public grpc::ClientReadReactor<grpc::ByteBuffer> {
 public:
  void begin(std::shared_ptr<DoGetReactor> self, const std::shared_ptr<grpc::Channel>& channel,
             const std::optional<std::string>& authorization, const std::string& ticket) {
    self_ = std::move(self);
    channel_ = channel;
    if (authorization) context_.AddMetadata("authorization", *authorization);
    request_.set_ticket(ticket);
    method_.emplace("/arrow.flight.protocol.FlightService/DoGet", grpc::internal::RpcMethod::SERVER_STREAMING,
                    channel_);
    grpc::internal::ClientCallbackReaderFactory<grpc::ByteBuffer>::Create(channel_.get(), *method_, &context_,
                                                                          &request_, this);
    AddHold();
    StartCall();
  }

  enum class Start { Headers, Ended, TimedOut };

  Start wait_for_headers(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (!started_.wait_for(lock, wait, [this] { return headers_ || done_; })) return Start::TimedOut;
    return headers_ ? Start::Headers : Start::Ended;
  }

  std::string failure_text() {
    std::lock_guard lock(mutex_);
    return status_.ok() ? std::string() : describe(status_);
  }

  std::optional<ReadOutcome> try_read() {
    std::unique_lock lock(mutex_);
    return take_ready(lock);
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
      headers_ = true;
      started_.notify_all();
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
    started_.notify_all();
    auto on_read = std::move(pending_);  // set only while nothing is ready
    pending_ = nullptr;
    ReadOutcome outcome = final_outcome();
    auto self = std::move(self_);
    lock.unlock();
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
    auto message = segments ? parse_flight_data(*segments)
                            : std::variant<FlightMessage, std::string>("the response message cannot be read");
    if (auto* failure = std::get_if<std::string>(&message)) {
      outcome.kind = ReadOutcome::Kind::Failure;
      outcome.failure = "INTERNAL: " + *failure;
    } else {
      outcome.kind = ReadOutcome::Kind::Message;
      outcome.message = std::get<FlightMessage>(std::move(message));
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

  std::mutex mutex_;
  std::condition_variable started_;
  bool headers_ = false;
  bool done_ = false;
  bool reading_ = false;
  bool failed_ = false;  // a message did not parse: nothing more is read
  bool hold_removed_ = false;
  std::deque<ReadOutcome> ready_;  // read ahead, not yet asked for
  size_t ready_bytes_ = 0;
  grpc::Status status_;
  DoGetCall::OnRead pending_;
};

std::variant<std::unique_ptr<DoGetCall>, std::string> DoGetCall::start(const std::shared_ptr<grpc::Channel>& channel,
                                                                       const std::optional<std::string>& authorization,
                                                                       const std::string& ticket,
                                                                       std::chrono::milliseconds header_wait) {
  auto reactor = std::make_shared<DoGetReactor>();
  reactor->begin(reactor, channel, authorization, ticket);
  DoGetReactor::Start started = reactor->wait_for_headers(header_wait);
  if (started == DoGetReactor::Start::TimedOut) {
    reactor->cancel();
    return "DEADLINE_EXCEEDED: the server sent no response headers within " + describe_wait(header_wait);
  }
  if (started == DoGetReactor::Start::Ended) {
    std::string failure = reactor->failure_text();
    if (!failure.empty()) return failure;
  }
  return std::make_unique<DoGetCall>(std::move(reactor));
}

DoGetCall::DoGetCall(std::shared_ptr<DoGetReactor> reactor) : reactor_(std::move(reactor)) {}

DoGetCall::~DoGetCall() { reactor_->cancel(); }

void DoGetCall::read_next(OnRead on_read) { reactor_->read_next(std::move(on_read)); }

std::optional<ReadOutcome> DoGetCall::try_read() { return reactor_->try_read(); }

void DoGetCall::cancel() { reactor_->cancel(); }

}  // namespace ombrix::flight
