#include "flight/do_get.h"

#include <grpcpp/alarm.h>
#include <grpcpp/grpcpp.h>

#include <future>
#include <mutex>
#include <utility>

#include "flight/flight.grpc.pb.h"
#include "runtime/duration_text.h"
#include "runtime/worker_pool.h"

namespace ombrix::flight {

namespace protocol = arrow::flight::protocol;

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

}  // namespace

// Lives until gRPC's OnDone; the hold keeps the call open between reads,
// since the next read is only started when the consumer asks for it.
class DoGetReactor : public grpc::ClientReadReactor<protocol::FlightData> {
 public:
  void begin(std::shared_ptr<DoGetReactor> self, const std::shared_ptr<grpc::Channel>& channel,
             const std::optional<std::string>& authorization, const std::string& ticket,
             std::chrono::milliseconds header_wait, DoGetCall::OnStarted on_started) {
    self_ = std::move(self);
    on_started_ = std::move(on_started);
    stub_ = protocol::FlightService::NewStub(channel);
    if (authorization) context_.AddMetadata("authorization", *authorization);
    request_.set_ticket(ticket);
    std::weak_ptr<DoGetReactor> weak = self_;
    header_alarm_.Set(std::chrono::system_clock::now() + header_wait, [weak, header_wait](bool fired) {
      auto reactor = weak.lock();
      if (!reactor) return;
      if (fired) reactor->headers_timed_out(header_wait);
      runtime::release_elsewhere(std::move(reactor));
    });
    stub_->async()->DoGet(&context_, &request_, this);
    AddHold();
    StartCall();
  }

  void read_next(DoGetCall::OnRead on_read) {
    std::unique_lock lock(mutex_);
    if (done_) {
      ReadOutcome outcome = final_outcome();
      lock.unlock();
      on_read(std::move(outcome));
      return;
    }
    pending_ = std::move(on_read);
    if (hold_removed_) return;  // the end is reported by OnDone
    reading_ = true;
    lock.unlock();
    StartRead(&message_);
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
    ReadOutcome outcome;
    outcome.kind = ReadOutcome::Kind::Message;
    outcome.message.header = std::make_shared<std::string>(std::move(*message_.mutable_data_header()));
    outcome.message.body = std::make_shared<std::string>(std::move(*message_.mutable_data_body()));
    message_.Clear();
    auto on_read = std::move(pending_);
    pending_ = nullptr;
    lock.unlock();
    if (on_read) on_read(std::move(outcome));
  }

  void OnDone(const grpc::Status& status) override {
    std::unique_lock lock(mutex_);
    done_ = true;
    status_ = status;
    auto on_started = std::exchange(on_started_, nullptr);
    auto on_read = std::move(pending_);
    pending_ = nullptr;
    ReadOutcome outcome = final_outcome();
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
    on_started("DEADLINE_EXCEEDED: the server sent no response headers within " + runtime::duration_text(wait));
  }

  ReadOutcome final_outcome() const {
    ReadOutcome outcome;
    if (!status_.ok()) {
      outcome.kind = ReadOutcome::Kind::Failure;
      outcome.failure = describe(status_);
    }
    return outcome;
  }

  std::unique_ptr<protocol::FlightService::Stub> stub_;
  grpc::ClientContext context_;
  protocol::Ticket request_;
  protocol::FlightData message_;
  std::shared_ptr<DoGetReactor> self_;

  grpc::Alarm header_alarm_;
  DoGetCall::OnStarted on_started_;  // until the start is reported
  std::mutex mutex_;
  bool done_ = false;
  bool reading_ = false;
  bool hold_removed_ = false;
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
