#include "flight/do_get.h"

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/client_callback.h>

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

base::Failure describe(const grpc::Status& status) {
  std::string text = status_code_name(status.error_code());
  text += ": ";
  text += status.error_message();
  return base::Failure{std::move(text), static_cast<int>(status.error_code())};
}

// Views of the received slices, which stay alive as long as a view does.
std::optional<std::vector<arrow::Buffer>> segments_of(grpc::ByteBuffer& received) {
  auto slices = std::make_shared<std::vector<grpc::Slice>>();
  if (!received.Dump(slices.get()).ok()) return std::nullopt;
  std::vector<arrow::Buffer> segments;
  for (const grpc::Slice& slice : *slices) segments.emplace_back(slices, slice.begin(), slice.size());
  return segments;
}

}  // namespace

// Lives until gRPC's OnDone; the hold keeps the call open while reading
// pauses for a full inbox. Responses are read as raw bytes and parsed in
// place, so that the message bodies are views of what gRPC received rather
// than copies.
class DoGetReactor : public grpc::ClientReadReactor<grpc::ByteBuffer>,
                     public PendingStart,
                     public std::enable_shared_from_this<DoGetReactor> {
 public:
  void begin(const std::shared_ptr<grpc::Channel>& channel, const std::optional<std::string>& authorization,
             const std::string& ticket, std::chrono::milliseconds header_wait, DoGetCall::OnStarted on_started) {
    self_ = shared_from_this();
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

  std::shared_ptr<Inbox> read(runtime::ChannelLimits limits, std::function<void()> on_ready) {
    std::weak_ptr<DoGetReactor> weak = weak_from_this();
    auto inbox = std::make_shared<Inbox>(limits, std::move(on_ready), [weak] {
      if (auto reactor = weak.lock()) reactor->resume();
    });
    std::unique_lock lock(mutex_);
    inbox_ = inbox;
    if (done_) {
      lock.unlock();
      inbox->finish(final_end());
      return inbox;
    }
    if (reading_ == Reading::NotAsked) start_read(lock);
    return inbox;
  }

  // Only while the start waits: a started call is its DoGetCall's.
  void cancel_start() override {
    {
      std::lock_guard lock(mutex_);
      if (!on_started_) return;
    }
    context_.TryCancel();
  }

  void cancel() {
    context_.TryCancel();
    std::unique_lock lock(mutex_);
    if (reading_ == Reading::Reading) {
      reading_ = Reading::Cancelling;  // the read under way ends it
    } else if (reading_ != Reading::Cancelling) {
      stop(lock);
    }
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
    stop(lock);
  }

  void OnReadDone(bool ok) override {
    std::unique_lock lock(mutex_);
    if (!ok || reading_ == Reading::Cancelling) return stop(lock);  // OnDone reports the end
    auto message = parsed(message_);
    message_.Clear();
    if (!message.ok()) {
      // A message that is not FlightData ends the call, as a typed reader would.
      inbox_->finish(base::Failure{"INTERNAL: " + message.error().message});
      return cancel_and_stop(lock);
    }
    const size_t weight = weight_of(message.value());
    // Under the lock: a receiver that makes room at once finds the read paused.
    switch (inbox_->push(std::move(message).value(), weight)) {
      case Inbox::SendResult::Sent:
        return start_read(lock);
      case Inbox::SendResult::Full:
        reading_ = Reading::Paused;  // resume() reads on
        return;
      case Inbox::SendResult::Closed:  // nobody reads any more
        return cancel_and_stop(lock);
    }
  }

  void OnDone(const grpc::Status& status) override {
    std::unique_lock lock(mutex_);
    done_ = true;
    status_ = status;
    auto on_started = std::exchange(on_started_, nullptr);
    std::shared_ptr<Inbox> inbox = inbox_;
    auto self = std::move(self_);
    lock.unlock();
    if (on_started) {
      header_alarm_.Cancel();
      if (status.ok()) {
        on_started(std::make_unique<DoGetCall>(self));
      } else {
        on_started(describe(status));
      }
    }
    if (inbox) inbox->finish(final_end());
    // The last reference may hold the last channel, whose destruction joins
    // gRPC's callback threads: never drop it on one of them.
    runtime::release_elsewhere(std::move(self));
  }

 private:
  // How far reading has got: not asked for yet, a read under way (or one
  // whose end cancels the call), paused while the inbox is full, or over.
  enum class Reading { NotAsked, Reading, Cancelling, Paused, Over };

  // The inbox has room again.
  void resume() {
    std::unique_lock lock(mutex_);
    if (reading_ == Reading::Paused) start_read(lock);
  }

  // Under mutex_, which it releases.
  void start_read(std::unique_lock<std::mutex>& lock) {
    reading_ = Reading::Reading;
    lock.unlock();
    StartRead(&message_);
  }

  // Under mutex_: no read follows; the call ends once gRPC has finished it.
  // Over is final, so the hold goes once.
  void stop(std::unique_lock<std::mutex>& lock) {
    if (reading_ == Reading::Over) return;
    reading_ = Reading::Over;
    lock.unlock();
    RemoveHold();
    lock.lock();
  }

  // Under mutex_: the server sees the call cancelled before the hold goes.
  void cancel_and_stop(std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    context_.TryCancel();
    lock.lock();
    stop(lock);
  }

  void headers_timed_out(std::chrono::milliseconds wait) {
    auto on_started = [this] {
      std::lock_guard lock(mutex_);
      return std::exchange(on_started_, nullptr);
    }();
    if (!on_started) return;
    cancel();
    on_started(
        base::Failure{"DEADLINE_EXCEEDED: the server sent no response headers within " + runtime::duration_text(wait),
                      static_cast<int>(grpc::StatusCode::DEADLINE_EXCEEDED)});
  }

  static base::Result<FlightMessage, base::Failure> parsed(grpc::ByteBuffer& received) {
    auto segments = segments_of(received);
    if (!segments) return base::Failure{"the response message cannot be read"};
    return parse_flight_data(*segments);
  }

  base::StreamEnd final_end() const {
    if (status_.ok()) return {};
    return describe(status_);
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
  Reading reading_ = Reading::NotAsked;
  bool done_ = false;  // OnDone ran: status_ is final
  grpc::Status status_;
  std::shared_ptr<Inbox> inbox_;
};

std::weak_ptr<PendingStart> DoGetCall::start_async(const std::shared_ptr<grpc::Channel>& channel,
                                                   const std::optional<std::string>& authorization,
                                                   const std::string& ticket, std::chrono::milliseconds header_wait,
                                                   OnStarted on_started) {
  auto reactor = std::make_shared<DoGetReactor>();
  reactor->begin(channel, authorization, ticket, header_wait, std::move(on_started));
  return reactor;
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

std::shared_ptr<Inbox> DoGetCall::read(runtime::ChannelLimits limits, std::function<void()> on_ready) {
  return reactor_->read(limits, std::move(on_ready));
}

void DoGetCall::cancel() { reactor_->cancel(); }

}  // namespace ombrix::flight
