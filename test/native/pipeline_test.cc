// The pool side of a query's result against a fake DoGet response: order,
// bounds, cancellation at each stage, and failures after good batches, for
// Raw and for row batches.
#include "query/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "arrow_test_util.h"
#include "runtime/worker_pool.h"
#include "serializer/raw_serializer.h"

namespace {

using namespace ombrix;
using namespace ombrix::arrow::testing;
using namespace std::chrono_literals;
using arrow::TypeId;

flight::FlightMessage flight_message(const arrow::IpcMessage& m) { return {m.metadata, {m.body}}; }

// A column "n" holding `values`, and optionally a binary column, which the
// Unsafe rules cannot convert.
arrow::RecordBatch batch_of(const std::vector<int64_t>& values, bool with_binary = false) {
  std::vector<std::pair<std::string, arrow::ArrayPtr>> columns{
      {"n", fixed_array<int64_t>(arrow::make_type(TypeId::Int64), values)}};
  if (with_binary) {
    auto binary = std::make_shared<arrow::ArrayData>(*utf8_array(std::vector<std::string>(values.size(), "b")));
    binary->type = arrow::make_type(TypeId::Binary);
    columns.emplace_back("blob", binary);
  }
  return make_batch(std::move(columns));
}

// The messages of a response: the schema, then one message per batch.
std::vector<flight::FlightMessage> response_of(const std::vector<arrow::RecordBatch>& batches) {
  std::vector<flight::FlightMessage> out;
  for (size_t i = 0; i < batches.size(); ++i) {
    auto messages = messages_of(batches[i]);
    if (i == 0) out.push_back(flight_message(messages.front()));
    out.push_back(flight_message(messages.back()));
  }
  return out;
}

// Batches of `rows` rows numbered on from 0 across the batches.
std::vector<arrow::RecordBatch> numbered(size_t batches, size_t rows) {
  std::vector<arrow::RecordBatch> out;
  int64_t next = 0;
  for (size_t b = 0; b < batches; ++b) {
    std::vector<int64_t> values(rows);
    for (int64_t& v : values) v = next++;
    out.push_back(batch_of(values));
  }
  return out;
}

// What the fake response saw, shared with the test after the pipeline drops it.
struct Seen {
  std::mutex mutex;
  std::deque<flight::FlightMessage> script;  // still to be read
  std::optional<base::StreamEnd> end;        // after the script
  bool held = false;                         // reading waits for release()
  size_t pushed = 0;
  bool cancelled = false;
  bool inbox_closed = false;  // a push found nobody receiving
  std::shared_ptr<flight::Inbox> inbox;
};

// Reads its script into the inbox as a gRPC reactor would: as far as the
// inbox has room, the end after the last message.
class FakeResponse final : public flight::Response {
 public:
  explicit FakeResponse(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  ~FakeResponse() override { cancel(); }

  std::shared_ptr<flight::Inbox> read(runtime::ChannelLimits limits, std::function<void()> on_ready) override {
    std::weak_ptr<Seen> weak = seen_;
    auto inbox = std::make_shared<flight::Inbox>(limits, std::move(on_ready), [weak] {
      if (auto seen = weak.lock()) feed(*seen);
    });
    {
      std::lock_guard lock(seen_->mutex);
      seen_->inbox = inbox;
    }
    feed(*seen_);
    return inbox;
  }

  void cancel() override {
    std::lock_guard lock(seen_->mutex);
    if (seen_->cancelled) return;
    seen_->cancelled = true;
    seen_->script.clear();
    if (!seen_->end) seen_->end = base::Failure{"CANCELLED: Cancelled on client"};
    if (seen_->inbox) seen_->inbox->finish(*seen_->end);
  }

  // Pushes while there is room; the inbox's on_room calls it again.
  static void feed(Seen& seen) {
    std::lock_guard lock(seen.mutex);
    if (seen.held || !seen.inbox) return;
    while (!seen.script.empty()) {
      flight::FlightMessage message = std::move(seen.script.front());
      seen.script.pop_front();
      const size_t weight = flight::weight_of(message);
      ++seen.pushed;
      const auto result = seen.inbox->push(std::move(message), weight);
      if (result == flight::Inbox::SendResult::Closed) {
        seen.inbox_closed = true;
        return;
      }
      if (result == flight::Inbox::SendResult::Full) return;
    }
    if (seen.end) seen.inbox->finish(*seen.end);
  }

 private:
  std::shared_ptr<Seen> seen_;
};

void release(Seen& seen) {
  {
    std::lock_guard lock(seen.mutex);
    seen.held = false;
  }
  FakeResponse::feed(seen);
}

// Waits, a bounded time, for `condition` over the seen state.
template <class Condition>
bool eventually(Seen& seen, Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(seen.mutex);
      if (condition(seen)) return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

struct Received {
  std::vector<ResultItem> items;
  std::optional<base::StreamEnd> end;
};

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override { runtime::start_pool(); }
  void TearDown() override {
    pipeline_.reset();
    runtime::stop_pool();
  }

  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<ResultPipeline> pipeline_;
  std::mutex ready_mutex_;
  std::condition_variable ready_;
  bool woken_ = false;

  void start(SerializerKind kind, std::vector<flight::FlightMessage> script, base::StreamEnd end = {},
             PipelineLimits limits = {}) {
    seen_->script.assign(std::make_move_iterator(script.begin()), std::make_move_iterator(script.end()));
    seen_->end = std::move(end);
    auto serializer = kind == SerializerKind::Raw ? make_raw_serializer() : make_row_serializer(kind);
    pipeline_ = ResultPipeline::start(
        std::make_unique<FakeResponse>(seen_), std::move(serializer),
        [this] {
          std::lock_guard lock(ready_mutex_);
          woken_ = true;
          ready_.notify_all();
        },
        limits);
  }

  // Takes `count` items, or all of them and the end.
  Received receive(size_t count = SIZE_MAX) {
    Received out;
    for (int round = 0; round < 2000 && out.items.size() < count && !out.end; ++round) {
      auto taken = pipeline_->results().receive();
      if (taken.item) out.items.push_back(std::move(*taken.item));
      if (taken.end) out.end = std::move(taken.end);
      if (!taken.empty()) continue;
      std::unique_lock lock(ready_mutex_);
      ready_.wait_for(lock, 10ms, [this] { return woken_; });
      woken_ = false;
    }
    return out;
  }

  // Whether the pipeline is gone once the test lets it go: nothing on the
  // pool holds it any more.
  bool released() {
    std::weak_ptr<ResultPipeline> weak = pipeline_;
    pipeline_.reset();
    for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(1ms);
    return weak.expired();
  }
};

// The values of column "n" of every item in order.
std::vector<int64_t> values_of(const std::vector<ResultItem>& items) {
  std::vector<int64_t> out;
  for (const ResultItem& item : items) {
    if (const auto* raw = std::get_if<RawChunk>(&item)) {
      for (auto& batch : arrow::read_stream(raw->bytes)) {
        EXPECT_TRUE(batch.ok()) << error_of(batch);
        if (!batch.ok()) continue;
        const arrow::ArrayData& column = *batch.value().columns.at(0);
        const auto* values = column.buffers[1].as<int64_t>() + column.offset;
        out.insert(out.end(), values, values + column.length);
      }
      continue;
    }
    const auto& rows = std::get<convert::ConvertedBatch>(item);
    const convert::Column& column = rows.columns.at(0);
    for (size_t i = 0; i < rows.rows; ++i) {
      // Library gives numbers, Unsafe exact integers.
      out.push_back(column.kind == convert::CellKind::Number ? static_cast<int64_t>(column.numbers.at(i))
                                                             : static_cast<int64_t>(column.integers.at(i)));
    }
  }
  return out;
}

std::vector<int64_t> count_to(int64_t n) {
  std::vector<int64_t> out(n);
  for (int64_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

const SerializerKind kKinds[] = {SerializerKind::Raw, SerializerKind::Library, SerializerKind::Unsafe};

TEST_F(Pipeline, DeliversEveryBatchInOrderThenTheEnd) {
  for (SerializerKind kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    seen_ = std::make_shared<Seen>();
    auto script = response_of(numbered(5, 100));
    // A message holding only app_metadata carries no data.
    script.insert(script.begin() + 2, flight::FlightMessage{});
    start(kind, std::move(script));
    Received got = receive();
    ASSERT_TRUE(got.end.has_value());
    EXPECT_TRUE(got.end->ok());
    EXPECT_EQ(values_of(got.items), count_to(500));
    // Raw gives one chunk per batch; rows may be gathered into fewer items.
    if (kind == SerializerKind::Raw) EXPECT_EQ(got.items.size(), 5u);
    EXPECT_TRUE(released());
  }
}

TEST_F(Pipeline, GivesNoItemForAResponseWithoutRows) {
  struct Case {
    const char* name;
    SerializerKind kind;
    std::vector<flight::FlightMessage> script;
    size_t items;
  };
  const Case cases[] = {
      {"no messages", SerializerKind::Library, {}, 0},
      {"a schema only", SerializerKind::Unsafe, {response_of(numbered(1, 1)).front()}, 0},
      {"a batch of no rows, rows", SerializerKind::Library, response_of({batch_of({})}), 0},
      // Raw still gives the schema and an empty batch.
      {"a batch of no rows, raw", SerializerKind::Raw, response_of({batch_of({})}), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_ = std::make_shared<Seen>();
    start(c.kind, c.script);
    Received got = receive();
    ASSERT_TRUE(got.end.has_value());
    EXPECT_TRUE(got.end->ok());
    EXPECT_EQ(got.items.size(), c.items);
  }
}

TEST_F(Pipeline, GathersSmallBatchesWhileTheReaderIsBehind) {
  start(SerializerKind::Library, response_of(numbered(20, 10)));
  ASSERT_TRUE(eventually(*seen_, [](Seen& s) { return s.script.empty(); }));
  Received got = receive();
  EXPECT_EQ(values_of(got.items), count_to(200));
  EXPECT_LT(got.items.size(), 20u);
}

// Nobody takes: reading stops once every stage is at its bound, and goes on
// to the end as the reader takes.
TEST_F(Pipeline, ReadsNoFurtherAheadThanItsBounds) {
  PipelineLimits limits;
  limits.read_ahead = {3, size_t{1} << 30};
  limits.results = {2, size_t{1} << 30};
  start(SerializerKind::Raw, response_of(numbered(40, 10)), {}, limits);
  // The schema, then 2 items in the channel, 1 refused by it and 3 in the
  // inbox: nothing more is decoded while an item waits.
  const size_t bound = 1 + 2 + 1 + 3;
  ASSERT_TRUE(eventually(*seen_, [&](Seen& s) { return s.pushed == bound; }));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(seen_->mutex);
    EXPECT_EQ(seen_->pushed, bound);
  }
  EXPECT_EQ(pipeline_->results().size(), 2u);
  Received got = receive();
  ASSERT_TRUE(got.end.has_value());
  EXPECT_TRUE(got.end->ok());
  EXPECT_EQ(values_of(got.items), count_to(400));
}

TEST_F(Pipeline, EndsWithTheFailureAfterTheItemsBeforeIt) {
  struct Case {
    const char* name;
    SerializerKind kind;
    std::vector<flight::FlightMessage> script;
    base::StreamEnd end;
    size_t values;  // delivered before the failure
    std::string failure;
    bool cancels;  // the pipeline cancels the call itself
  };
  auto damaged = response_of(numbered(3, 10));
  damaged[3].header = arrow::Buffer::from_string("not a flatbuffer message");
  const Case cases[] = {
      {"the server fails the call, raw", SerializerKind::Raw, response_of(numbered(2, 10)),
       base::Failure{"INTERNAL: boom"}, 20, "Query response failed: INTERNAL: boom", false},
      {"the server fails the call, rows", SerializerKind::Library, response_of(numbered(2, 10)),
       base::Failure{"INTERNAL: boom"}, 20, "Query response failed: INTERNAL: boom", false},
      {"a message does not decode, raw",
       SerializerKind::Raw,
       damaged,
       {},
       20,
       "Query response message could not be decoded: ",
       true},
      {"a message does not decode, rows",
       SerializerKind::Unsafe,
       damaged,
       {},
       20,
       "Query response message could not be decoded: ",
       true},
      {"a batch cannot be converted",
       SerializerKind::Unsafe,
       response_of({batch_of({1, 2}, true)}),
       {},
       0,
       "Unsafe serializer cannot convert column `blob`",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen_ = std::make_shared<Seen>();
    start(c.kind, c.script, c.end);
    Received got = receive();
    ASSERT_TRUE(got.end.has_value());
    ASSERT_FALSE(got.end->ok());
    EXPECT_NE(got.end->error().message.find(c.failure), std::string::npos) << got.end->error().message;
    EXPECT_EQ(values_of(got.items), count_to(c.values));
    EXPECT_TRUE(eventually(*seen_, [&](Seen& s) { return s.cancelled == c.cancels; }));
  }
}

TEST_F(Pipeline, FailingEndsAfterTheItemsAlreadyMade) {
  PipelineLimits limits;
  limits.results = {2, size_t{1} << 30};
  start(SerializerKind::Raw, response_of(numbered(30, 10)), {}, limits);
  ASSERT_EQ(values_of(receive(3).items), count_to(30));
  pipeline_->fail("Client is closed");
  Received got = receive();
  ASSERT_TRUE(got.end.has_value());
  ASSERT_FALSE(got.end->ok());
  EXPECT_EQ(got.end->error().message, "Client is closed");
  // What was made before the failure still arrives; nothing read after it.
  EXPECT_LT(got.items.size(), 27u);
  EXPECT_TRUE(eventually(*seen_, [](Seen& s) { return s.cancelled; }));
}

// The receiver goes at each stage: the call is cancelled, nothing more is
// read, and the pipeline lets go of everything.
TEST_F(Pipeline, CancelsTheCallWhenTheReceiverGoesAtAnyStage) {
  enum class Stage { BeforeAnyMessage, WhileBackPressured, ByClosingTheChannel, AfterTheEnd };
  for (Stage stage :
       {Stage::BeforeAnyMessage, Stage::WhileBackPressured, Stage::ByClosingTheChannel, Stage::AfterTheEnd}) {
    SCOPED_TRACE(static_cast<int>(stage));
    seen_ = std::make_shared<Seen>();
    seen_->held = stage == Stage::BeforeAnyMessage;
    PipelineLimits limits;
    limits.read_ahead = {2, size_t{1} << 30};
    limits.results = {1, size_t{1} << 30};
    const size_t batches = stage == Stage::AfterTheEnd ? 2 : 50;
    start(SerializerKind::Library, response_of(numbered(batches, 2000)), {}, limits);
    if (stage == Stage::AfterTheEnd) {
      ASSERT_TRUE(receive().end.has_value());
    } else if (stage != Stage::BeforeAnyMessage) {
      ASSERT_TRUE(eventually(*seen_, [](Seen& s) { return s.pushed > 2 && s.inbox->size() == 2; }));
    }
    // The stream's native side does both; a closed channel alone must do.
    pipeline_->results().close();
    if (stage != Stage::ByClosingTheChannel) pipeline_->cancel();
    if (stage != Stage::AfterTheEnd) {
      EXPECT_TRUE(eventually(*seen_, [](Seen& s) { return s.cancelled; }));
    }
    release(*seen_);
    EXPECT_TRUE(released());
    // Reading stopped where the receiver went.
    std::lock_guard lock(seen_->mutex);
    if (stage != Stage::AfterTheEnd) EXPECT_LT(seen_->pushed, batches + 1);
  }
}

}  // namespace
