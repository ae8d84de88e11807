// The framer of received IPC messages into one self-contained stream per
// record batch, and the batches it gives decoded instead.
#include "arrow/stream_framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "arrow_test_util.h"

namespace ombrix::arrow::testing {
namespace {

using Pushed = StreamFramer::Item;

Pushed push(StreamFramer& framer, const IpcMessage& m) { return framer.push(m.metadata, {m.body}); }

// The record batch message of a batch with one dictionary-encoded column.
std::vector<IpcMessage> hosts(const std::vector<int32_t>& keys, const std::vector<std::string>& names) {
  return messages_of(make_batch({{"host", dictionary_array(keys, utf8_array(names))}}));
}

std::string host_at(const RecordBatch& batch, int64_t row) {
  const ArrayData& host = *batch.columns.at(0);
  return std::string(binary_value(dictionary_values(host), dictionary_index(host, row)));
}

std::string bytes(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// The same batch with its buffers stored uncompressed inside a compressed body.
IpcMessage stored_compressed(const IpcMessage& m) {
  BatchParts parts = take_apart(m);
  std::string body;
  for (fb::Buffer& buffer : parts.buffers) {
    const int64_t stored = -1;  // not compressed after all
    const size_t offset = body.size();
    body.append(reinterpret_cast<const char*>(&stored), 8);
    body.append(parts.body, buffer.offset(), buffer.length());
    body.resize((body.size() + 7) / 8 * 8, '\0');
    buffer = fb::Buffer(static_cast<int64_t>(offset), buffer.length() == 0 ? 0 : buffer.length() + 8);
  }
  parts.body = body;
  parts.compression = static_cast<int>(fb::CompressionType::LZ4_FRAME);
  return put_together(parts);
}

TEST(StreamFramer, FramesEachBatchWithTheSchemaAndTheLatestDictionaries) {
  auto first = hosts({0, 1}, {"a", "b"});
  auto replaced = hosts({1, 0}, {"x", "y"});
  ASSERT_EQ(first.size(), 3u);
  StreamFramer framer;
  ASSERT_TRUE(yields_nothing(push(framer, first[0])));
  ASSERT_TRUE(yields_nothing(push(framer, first[1])));
  std::vector<Buffer> framed;
  for (const IpcMessage& m : {first[2], replaced[1], replaced[2]}) {
    auto item = push(framer, m);
    ASSERT_TRUE(item.ok()) << error_of(item);
    if (!item.value()) continue;
    ASSERT_TRUE(std::holds_alternative<Buffer>(*item.value()));
    framed.push_back(std::get<Buffer>(*item.value()));
  }
  ASSERT_EQ(framed.size(), 2u);
  const std::vector<std::pair<std::vector<IpcMessage>, std::vector<std::string>>> expected{{first, {"a", "b"}},
                                                                                           {replaced, {"y", "x"}}};
  for (size_t k = 0; k < framed.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(framed[k].data()) % 64, 0u);
    // The schema, the one dictionary in force and the batch, as received.
    auto messages = split_stream(framed[k]);
    ASSERT_TRUE(messages.ok()) << error_of(messages);
    ASSERT_EQ(messages.value().size(), 3u);
    EXPECT_EQ(bytes(messages.value()[1].body), bytes(expected[k].first[1].body));
    EXPECT_EQ(bytes(messages.value()[2].body), bytes(expected[k].first[2].body));
    // And a whole stream on its own, end-of-stream marker included.
    const uint32_t eos[2] = {0xFFFFFFFFu, 0};
    EXPECT_EQ(std::memcmp(framed[k].data() + framed[k].size() - 8, eos, 8), 0);
    auto batches = read_stream(framed[k]);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_TRUE(batches[0].ok()) << error_of(batches[0]);
    EXPECT_EQ(host_at(batches[0].value(), 0), expected[k].second[0]);
    EXPECT_EQ(host_at(batches[0].value(), 1), expected[k].second[1]);
  }
}

// Batches that cannot be passed on as received come decoded, for the caller
// to encode, with the values they carry.
TEST(StreamFramer, GivesDecodedTheBatchesItCannotPassOn) {
  auto m = hosts({1, 0}, {"a", "b"});
  auto extra = hosts({0}, {"c"});
  BatchParts delta = take_apart(extra[1]);
  delta.delta = true;
  BatchParts after_delta = take_apart(m[2]);
  after_delta.buffer_as<int32_t>(1)[0] = 2;
  struct Case {
    const char* name;
    std::vector<IpcMessage> stream;
    std::vector<std::string> hosts;  // of the last batch
  };
  const Case cases[] = {
      {"a compressed body", {m[0], m[1], stored_compressed(m[2])}, {"b", "a"}},
      {"a batch after a delta dictionary", {m[0], m[1], put_together(delta), put_together(after_delta)}, {"c", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamFramer framer;
    Pushed last = std::optional<StreamFramer::Framed>();
    for (const IpcMessage& message : c.stream) last = push(framer, message);
    ASSERT_TRUE(last.ok()) << error_of(last);
    ASSERT_TRUE(last.value().has_value());
    ASSERT_TRUE(std::holds_alternative<RecordBatch>(*last.value()));
    const RecordBatch& batch = std::get<RecordBatch>(*last.value());
    EXPECT_EQ(host_at(batch, 0), c.hosts[0]);
    EXPECT_EQ(host_at(batch, 1), c.hosts[1]);
  }
}

TEST(StreamFramer, FailsAsTheDecoderDoesAndGoesOn) {
  auto m = hosts({0}, {"a"});
  BatchParts damaged = take_apart(m[2]);
  damaged.buffer_as<int32_t>(1)[0] = 7;  // no such dictionary entry
  StreamFramer framer;
  EXPECT_FALSE(push(framer, m[2]).ok());  // a batch before the schema
  ASSERT_TRUE(yields_nothing(push(framer, m[0])));
  ASSERT_TRUE(yields_nothing(push(framer, m[1])));
  EXPECT_FALSE(push(framer, IpcMessage{Buffer::from_string("not a message"), {}}).ok());
  EXPECT_FALSE(push(framer, put_together(damaged)).ok());
  auto good = push(framer, m[2]);
  ASSERT_TRUE(good.ok()) << error_of(good);
  EXPECT_TRUE(good.value().has_value());
}

}  // namespace
}  // namespace ombrix::arrow::testing
