// A DoGet server in C++ for measuring the client's own ceiling: it serves the
// synthetic result of the shared benchmark's grpc-js server (same schema, same
// values) and only writes ready messages, so it never limits the client.
//   bench_flight_server [--port 0] [--rows 1000000] [--batch 8192]
// The ticket's query text "rows=R batch=B" overrides the defaults per call.
// Prints "LISTENING <port> ipc-bytes <n>" on its first line (n: header and
// body bytes of the default result's messages); stops on SIGTERM or SIGINT.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "../test/native/arrow_test_util.h"
#include "arrow/stream_reader.h"
#include "arrow/writer.h"
#include "flight/flight.pb.h"

using namespace ombrix::arrow;
namespace protocol = arrow::flight::protocol;

namespace {

// Generates rows by formula, encodes them into serialized FlightData messages and streams these to
// each caller. Generator makes the batches, encode turns them into an Encoded, and ResultCache
// keeps a few of those by row count and batch size. For each call Service creates a DoGet reactor,
// which looks up its result and then writes one message per completed write. The calls share the
// cache, whose mutex guards the map, while a finished Encoded is const and is read without a lock.
// main fills the cache before it opens the port and then waits for a signal.
const char* const kRegions[] = {"us-east-1",  "us-west-2",      "eu-west-1", "eu-central-1",
                                "ap-south-1", "ap-northeast-1", "sa-east-1", "af-south-1"};
constexpr int64_t kT0 = 1700000000000000000;
constexpr int64_t kStep = 1000000000;

std::string host_name(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "host-%03d", i);
  return text;
}

// For example, i = 1 gives "request ok path=/api/v1/item/7919 " with one trailing space, and i = 2
// gives a "slow" text with item 5831 (15838 - 10007) and two spaces.
std::string msg_text(int i) {
  return "request " + std::string(i % 2 ? "ok" : "slow") + " path=/api/v" + std::to_string(i % 3) + "/item/" +
         std::to_string(i * 7919 % 10007) + std::string(static_cast<size_t>(i % 9), ' ');
}

// The row count and the byte count are separate because Boolean values are packed eight to a byte.
// The empty first buffer marks every value as valid.
ArrayPtr fixed(TypePtr type, int64_t length, const void* values, size_t bytes) {
  auto a = std::make_shared<ArrayData>();
  a->type = std::move(type);
  a->length = length;
  a->buffers = {Buffer(), Buffer::copy_of(values, bytes)};
  return a;
}

// Takes the row count from v.size(), so it suits only vectors with one entry per row, not packed
// bits.
template <class T>
ArrayPtr fixed(TypePtr type, const std::vector<T>& v) {
  return fixed(std::move(type), static_cast<int64_t>(v.size()), v.data(), v.size() * sizeof(T));
}

// Holds what all batches have in common: the schema, the two dictionaries and the 64 message
// texts. batch only reads them.
struct Generator {
  SchemaPtr schema;
  ArrayPtr hosts, regions;
  std::vector<std::string> msgs;

  Generator() {
    std::vector<std::string> host_names, region_names(std::begin(kRegions), std::end(kRegions));
    for (int i = 0; i < 100; ++i) host_names.push_back(host_name(i));
    for (int i = 0; i < 64; ++i) msgs.push_back(msg_text(i));
    hosts = testing::utf8_array(host_names);
    regions = testing::utf8_array(region_names);
    auto s = std::make_shared<Schema>();
    s->fields = {
        make_field("time", timestamp_type(TimeUnit::Nanosecond), false),
        make_field("host", dictionary_type(make_type(TypeId::Int32), make_type(TypeId::Utf8), 0), false),
        make_field("region", dictionary_type(make_type(TypeId::Int32), make_type(TypeId::Utf8), 1), false),
        make_field("usage_user", make_type(TypeId::Float64), false),
        make_field("usage_system", make_type(TypeId::Float64), false),
        make_field("count", make_type(TypeId::Int64), false),
        make_field("ok", make_type(TypeId::Boolean), false),
        make_field("msg", make_type(TypeId::Utf8), false),
    };
    schema = s;
  }

  // Values depend on the absolute row i = start + j, so the batch size changes where rows are cut
  // but not what they hold. Row 9, for instance, has host 9, region 1 (9 >> 3), user 1.15, ok
  // false (9 is divisible by 3) and text 53 (117 % 64).
  RecordBatch batch(int64_t start, int64_t n) const {
    std::vector<int64_t> time(n), count(n);
    std::vector<int32_t> host(n), region(n);
    std::vector<double> user(n), system(n);
    std::vector<uint8_t> ok(static_cast<size_t>((n + 7) / 8), 0);
    std::vector<std::string> msg(n);
    for (int64_t j = 0; j < n; ++j) {
      const int64_t i = start + j;
      time[j] = kT0 + i * kStep;
      host[j] = static_cast<int32_t>(i % 100);
      region[j] = static_cast<int32_t>((i >> 3) % 8);
      user[j] = static_cast<double>(i % 1000) / 10 + 0.25;
      system[j] = static_cast<double>((i * 37) % 500) / 7;
      count[j] = i;
      // The bit position uses j, not i, because each batch has its own bitmap starting at bit 0.
      if (i % 3 != 0) ok[j >> 3] |= static_cast<uint8_t>(1u << (j & 7));
      // 13 and 64 have no common factor, so any 64 consecutive rows use each text once.
      msg[j] = msgs[(i * 13) % 64];
    }
    auto dict = [&](const std::vector<int32_t>& keys, int field, const ArrayPtr& values) {
      auto a = std::make_shared<ArrayData>(*fixed(schema->fields[field]->type, keys));
      a->dictionary = values;
      return ArrayPtr(a);
    };
    // The columns must stand in the order of schema->fields; the dict calls pick fields 1 and 2 by
    // number.
    return RecordBatch{schema,
                       n,
                       {fixed(schema->fields[0]->type, time), dict(host, 1, hosts), dict(region, 2, regions),
                        fixed(make_type(TypeId::Float64), user), fixed(make_type(TypeId::Float64), system),
                        fixed(make_type(TypeId::Int64), count),
                        fixed(make_type(TypeId::Boolean), n, ok.data(), ok.size()), testing::utf8_array(msg)}};
  }
};

// The FlightData messages of one result, serialized once: the schema, the two
// dictionaries (sent once, shared by every batch), then the record batches.
struct Encoded {
  std::vector<grpc::Slice> messages;
  size_t ipc_bytes = 0;
};

void add_message(Encoded& out, const IpcMessage& m) {
  protocol::FlightData data;
  data.set_data_header(m.metadata.data(), m.metadata.size());
  data.set_data_body(m.body.data(), m.body.size());
  std::string bytes = data.SerializeAsString();
  // Counts only header and body, not the protobuf framing around them.
  out.ipc_bytes += m.metadata.size() + m.body.size();
  // This Slice constructor copies the bytes, so the local string may go away afterwards.
  out.messages.emplace_back(bytes.data(), bytes.size());
}

// Writes the batch as a complete stream and splits that into its messages. Failures become
// exceptions, which OnReadDone turns into an INTERNAL status.
std::vector<IpcMessage> messages_of(const RecordBatch& batch) {
  auto stream = write_stream(batch);
  if (!stream.ok()) throw std::runtime_error(stream.error().message);
  Bytes bytes = std::move(stream).value();
  const size_t size = bytes.size();
  // The size is read before release() gives the array up; from here the shared owner frees it, and
  // the Buffer carries that owner along.
  std::shared_ptr<uint8_t[]> owner(bytes.release());
  auto split = split_stream(Buffer(owner, owner.get(), size));
  if (!split.ok()) throw std::runtime_error(split.error().message);
  return std::move(split).value();
}

// batch_rows must be positive or the loop would not advance; main and parse both see to that. With
// 1,000,000 rows and batches of 8192 there are 123 batches, the last with 576 rows.
std::shared_ptr<const Encoded> encode(const Generator& gen, int64_t rows, int64_t batch_rows) {
  auto out = std::make_shared<Encoded>();
  for (int64_t start = 0; start < rows; start += batch_rows) {
    std::vector<IpcMessage> messages = messages_of(gen.batch(start, std::min(batch_rows, rows - start)));
    // Each stream repeats the schema and dictionaries, so only the first batch adds all its
    // messages. Later ones add just the last message, which relies on the record batch coming
    // last.
    for (size_t k = start == 0 ? 0 : messages.size() - 1; k < messages.size(); ++k) add_message(*out, messages[k]);
  }
  return out;
}

class ResultCache {
 public:
  ResultCache(int64_t rows, int64_t batch) : rows_(rows), batch_(batch) {}

  // The lock is held while encoding, so simultaneous calls for the same key encode once and the
  // later ones find the slot filled. Calls for other keys wait as well. If encode throws, the slot
  // stays null and the next call tries again.
  std::shared_ptr<const Encoded> get(int64_t rows, int64_t batch) {
    std::lock_guard lock(mutex_);
    const std::pair key{rows, batch};
    // A fifth distinct key drops all four entries. Calls still sending an old result keep it alive
    // through their own shared_ptr.
    if (cache_.size() >= 4 && !cache_.count(key)) cache_.clear();  // bounded: results can be large
    auto& slot = cache_[key];
    if (!slot) slot = encode(gen_, rows, batch);
    return slot;
  }

  // The rows and batch size a ticket asks for; what it leaves out is the default.
  std::pair<int64_t, int64_t> parse(const std::string& ticket) const {
    static const std::regex kRows("(?:^|[\\s\"])rows=(\\d+)(?=[\\s\"]|$)");
    static const std::regex kBatch("(?:^|[\\s\"])batch=(\\d+)(?=[\\s\"]|$)");
    int64_t rows = rows_, batch = batch_;
    std::smatch m;
    if (std::regex_search(ticket, m, kRows)) rows = std::strtoll(m[1].str().c_str(), nullptr, 10);
    if (std::regex_search(ticket, m, kBatch) && std::strtoll(m[1].str().c_str(), nullptr, 10) > 0)
      batch = std::strtoll(m[1].str().c_str(), nullptr, 10);
    return {rows, batch};
  }

 private:
  Generator gen_;
  int64_t rows_, batch_;
  std::mutex mutex_;
  std::map<std::pair<int64_t, int64_t>, std::shared_ptr<const Encoded>> cache_;
};

// Reads the ticket, then writes the ready messages one after another.
class DoGet : public grpc::ServerGenericBidiReactor {
 public:
  // Finish may be called here already; OnDone still follows and frees the object.
  DoGet(grpc::GenericCallbackServerContext* context, ResultCache& cache) : cache_(cache) {
    if (context->method() != "/arrow.flight.protocol.FlightService/DoGet") {
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "only DoGet is served"));
      return;
    }
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no ticket"));
    grpc::Slice slice;
    protocol::Ticket ticket;
    if (!request_.DumpToSingleSlice(&slice).ok() ||
        !ticket.ParseFromArray(slice.begin(), static_cast<int>(slice.size()))) {
      return Finish(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the ticket does not parse"));
    }
    auto [rows, batch] = cache_.parse(ticket.ticket());
    try {
      // Holding the shared_ptr keeps the messages valid for the whole call, even if the cache is
      // cleared meanwhile.
      result_ = cache_.get(rows, batch);
    } catch (const std::exception& e) {
      return Finish(grpc::Status(grpc::StatusCode::INTERNAL, e.what()));
    }
    write_next();
  }

  void OnWriteDone(bool ok) override {
    if (!ok) return Finish(grpc::Status::CANCELLED);
    write_next();
  }

  // gRPC calls this last, once no operation is pending, so it is the place to free what
  // CreateReactor allocated.
  void OnDone() override { delete this; }

 private:
  // Starts at most one write; OnWriteDone calls back here for the next, as gRPC allows only one
  // outstanding write per call. out_ is a member because the buffer must live until that callback.
  void write_next() {
    if (next_ == result_->messages.size()) return Finish(grpc::Status::OK);
    out_ = grpc::ByteBuffer(&result_->messages[next_++], 1);  // shares the slice, no copy
    StartWrite(&out_);
  }

  ResultCache& cache_;
  grpc::ByteBuffer request_, out_;
  std::shared_ptr<const Encoded> result_;
  size_t next_ = 0;
};

class Service : public grpc::CallbackGenericService {
 public:
  explicit Service(ResultCache& cache) : cache_(cache) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    return new DoGet(context, cache_);
  }

 private:
  ResultCache& cache_;
};

// Returns the value after the first match. A name that is the last argument has no value and
// yields the fallback.
int64_t flag(int argc, char** argv, const char* name, int64_t fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::strtoll(argv[i + 1], nullptr, 10);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t port = flag(argc, argv, "--port", 0);
  const int64_t rows = flag(argc, argv, "--rows", 1000000);
  const int64_t batch = flag(argc, argv, "--batch", 8192);
  if (port < 0 || port > 65535 || rows < 0 || batch <= 0) {
    std::fprintf(stderr, "usage: bench_flight_server [--port 0] [--rows 1000000] [--batch 8192]\n");
    return 2;
  }
  // Blocked before gRPC starts its threads, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Declared before service and server, so it is destroyed after them and the references they use
  // stay valid.
  ResultCache cache(rows, batch);
  const size_t ipc_bytes = cache.get(rows, batch)->ipc_bytes;  // warm: the first call pays no encoding
  Service service(cache);
  int bound = 0;
  grpc::ServerBuilder builder;
  // With port 0 the system picks a free port; BuildAndStart stores the real one in bound, or
  // leaves 0 on failure.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), grpc::InsecureServerCredentials(), &bound);
  builder.RegisterCallbackGenericService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || bound == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%lld\n", static_cast<long long>(port));
    return 1;
  }
  std::printf("LISTENING %d ipc-bytes %zu\n", bound, ipc_bytes);
  // Output to a pipe is buffered in blocks, so without the flush a process waiting for this line
  // would not see it.
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop_signals, &signal);
  // Running calls get two seconds to finish; after that gRPC cancels them.
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  return 0;
}
