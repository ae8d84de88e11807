#include "query/pipeline.h"

#include <utility>

#include "runtime/worker_pool.h"

namespace ombrix {

namespace {

// Read ahead by every open query together, and the least each one gets.
constexpr size_t kReadAheadTotal = size_t{16} << 20;
constexpr size_t kReadAheadFloor = size_t{1} << 20;
// Items made ahead of JavaScript by every open query together.
constexpr size_t kResultsTotal = size_t{4} << 20;
constexpr size_t kResultsFloor = size_t{256} << 10;

// Budgets of the process, never destroyed: parts may outlive exit handlers.
const std::shared_ptr<runtime::SharedBudget>& read_ahead_budget() {
  static auto* budget = new std::shared_ptr<runtime::SharedBudget>(
      std::make_shared<runtime::SharedBudget>(kReadAheadTotal, kReadAheadFloor));
  return *budget;
}

const std::shared_ptr<runtime::SharedBudget>& results_budget() {
  static auto* budget =
      new std::shared_ptr<runtime::SharedBudget>(std::make_shared<runtime::SharedBudget>(kResultsTotal, kResultsFloor));
  return *budget;
}

}  // namespace

PipelineLimits PipelineLimits::shared() {
  PipelineLimits limits;
  limits.read_ahead.share = runtime::SharedBudget::join(read_ahead_budget());
  limits.results.share = runtime::SharedBudget::join(results_budget());
  return limits;
}

std::shared_ptr<ResultPipeline> ResultPipeline::start(std::unique_ptr<flight::Response> response,
                                                      std::unique_ptr<Serializer> serializer,
                                                      std::function<void()> on_results, PipelineLimits limits) {
  std::shared_ptr<ResultPipeline> pipeline(new ResultPipeline(std::move(response), std::move(serializer)));
  std::weak_ptr<ResultPipeline> weak = pipeline;
  pipeline->results_ =
      std::make_shared<ResultChannel>(limits.results, std::move(on_results), [weak] { schedule(weak); });
  pipeline->inbox_ = pipeline->response_->read(limits.read_ahead, [weak] { schedule(weak); });
  schedule(weak);
  return pipeline;
}

ResultPipeline::ResultPipeline(std::unique_ptr<flight::Response> response, std::unique_ptr<Serializer> serializer)
    : response_(std::move(response)), serializer_(std::move(serializer)) {}

// Cancelled first: letting go of the inbox would otherwise let a paused read go on.
ResultPipeline::~ResultPipeline() {
  response_->cancel();
  release();
}

void ResultPipeline::cancel() { request(Request{true, {}}); }

void ResultPipeline::fail(std::string reason) { request(Request{false, std::move(reason)}); }

void ResultPipeline::request(Request request) {
  {
    std::lock_guard lock(mutex_);
    if (!request_ || request.cancel) request_ = std::move(request);
  }
  schedule(weak_from_this());
}

// Callable from any thread, a gRPC one included: the task holds the only
// new reference, so the pipeline's last one never goes on the caller's thread.
void ResultPipeline::schedule(const std::weak_ptr<ResultPipeline>& weak) {
  runtime::spawn([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (self->run_ != Run::Idle) {
        self->run_ = Run::Again;  // the running task looks once more
        return;
      }
      self->run_ = Run::Running;
    }
    self->run();
  });
}

void ResultPipeline::run() {
  for (;;) {
    do {
      take_request();
    } while (step());
    std::lock_guard lock(mutex_);
    if (run_ != Run::Again) {
      run_ = Run::Idle;
      return;
    }
    run_ = Run::Running;
  }
}

void ResultPipeline::take_request() {
  std::optional<Request> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(request_, std::nullopt);
  }
  if (!taken || phase_ == Phase::Closed) return;
  if (taken->cancel) return close();
  if (phase_ != Phase::Streaming) return;
  response_->cancel();  // a read under way ends without another
  end_with(base::Failure{std::move(taken->reason)});
}

bool ResultPipeline::step() {
  if (phase_ == Phase::Closed) return false;
  if (ready_) return send_ready();
  const Holding holding = serializer_->holding();
  if (should_take(holding)) return take_item();
  if (phase_ == Phase::Streaming && holding != Holding::Full) return read_message();
  if (phase_ == Phase::Ending && holding == Holding::Nothing) send_end();
  return false;
}

bool ResultPipeline::send_ready() {
  switch (results_->send(ready_->item, ready_->weight)) {
    case ResultChannel::SendResult::Sent:
      ready_.reset();
      return true;
    case ResultChannel::SendResult::Full:
      return false;  // the channel's on_room runs it again
    case ResultChannel::SendResult::Closed:
      close();
      return false;
  }
  return false;
}

// A few rows wait for more while the reader has items to take, so that many
// small batches cost few hand-overs; the reader finding nothing runs the
// pipeline again.
bool ResultPipeline::should_take(Holding holding) {
  switch (holding) {
    case Holding::Nothing:
      return false;
    case Holding::Few:
      return phase_ == Phase::Ending || results_->empty_or_notify();
    case Holding::Enough:
    case Holding::Full:
      return true;
  }
  return false;
}

bool ResultPipeline::take_item() {
  auto made = serializer_->take();
  if (!made.ok()) {
    // The items before it stay; nothing after the failure is made.
    response_->cancel();
    end_with(std::move(made).error());
    return true;
  }
  const size_t weight = weight_of(made.value());
  ready_.emplace(Ready{std::move(made).value(), weight});
  return true;
}

bool ResultPipeline::read_message() {
  flight::Inbox::Received received = inbox_->receive();
  if (received.item) {
    const flight::FlightMessage& message = *received.item;
    if (message.header.empty()) return true;  // only app_metadata: no data
    auto pushed = serializer_->push(message.header, message.pieces);
    if (!pushed.ok()) {
      response_->cancel();
      end_with(base::Failure{"Query response message could not be decoded: " + pushed.error().message});
    }
    return true;
  }
  if (received.end) {
    if (received.end->ok()) {
      end_with({});
    } else {
      const base::Failure& failed = received.end->error();
      end_with(base::Failure{"Query response failed: " + failed.message, failed.code});
    }
    return true;
  }
  return false;  // the inbox's on_ready runs it again
}

// A failure replaces a normal end that was still to be sent: the last rows
// could not be converted.
void ResultPipeline::end_with(base::StreamEnd end) {
  const bool replaces = phase_ == Phase::Ending && end_.ok() && !end.ok();
  if (phase_ != Phase::Streaming && !replaces) return;
  end_ = std::move(end);
  phase_ = Phase::Ending;
}

void ResultPipeline::send_end() {
  results_->finish(std::move(end_));
  phase_ = Phase::Closed;
  release();
}

void ResultPipeline::close() {
  phase_ = Phase::Closed;
  response_->cancel();
  release();
}

// Nothing more is read or made: what is held goes now, on this thread.
void ResultPipeline::release() {
  if (inbox_) inbox_->close();
  ready_.reset();
  serializer_.reset();
}

}  // namespace ombrix
