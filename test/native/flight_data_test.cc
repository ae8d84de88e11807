// FlightData read from the received slices: wherever the slices split the
// message, the fields come out the same; malformed encodings are errors.
#include "flight/flight_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flight/flight.pb.h"

namespace {

using ombrix::arrow::Buffer;
using ombrix::flight::FlightMessage;
using ombrix::flight::parse_flight_data;

std::string text_of(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// Cuts must ascend and stay within the message; n cuts give n + 1 slices, and a cut at 0 gives an
// empty first slice. Each slice is a separate copy, so a parser cannot read on from one into the
// next.
std::vector<Buffer> split(const std::string& bytes, std::vector<size_t> cuts) {
  std::vector<Buffer> out;
  size_t from = 0;
  cuts.push_back(bytes.size());
  for (size_t cut : cuts) {
    out.push_back(Buffer::copy_of(bytes.data() + from, cut - from));
    from = cut;
  }
  return out;
}

// The descriptor and the metadata are there as fields that the parser has to get past to reach the
// header and the body.
std::string encoded(const std::string& header, const std::string& body, const std::string& metadata = {}) {
  arrow::flight::protocol::FlightData data;
  data.mutable_flight_descriptor()->set_cmd("descriptor");
  data.set_data_header(header);
  data.set_app_metadata(metadata);
  data.set_data_body(body);
  return data.SerializeAsString();
}

TEST(FlightData, FieldsAreTheSameWhereverTheSlicesSplitTheMessage) {
  const std::string header(300, 'h'), body(70000, 'b');
  const std::string bytes = encoded(header, body, "progress");
  // Every cut below 400 is tried, which covers all keys and lengths, the whole 300-byte header and
  // the start of the body. Within the uniform rest of the body, steps of 997 are enough.
  for (size_t cut = 1; cut < bytes.size(); cut += cut < 400 ? 1 : 997) {
    for (const auto& cuts : {std::vector<size_t>{cut}, std::vector<size_t>{cut / 2, cut}}) {
      auto parsed = parse_flight_data(split(bytes, cuts));
      ASSERT_TRUE(parsed.ok()) << parsed.error().message;
      const FlightMessage& m = parsed.value();
      EXPECT_EQ(text_of(m.header), header) << cut;
      EXPECT_EQ(m.body_size(), body.size());
      EXPECT_EQ(text_of(m.body()), body) << cut;
    }
  }
}

// The body's address must lie inside the received slice, which a copy would not satisfy.
TEST(FlightData, ABodyInOneSliceIsAViewOfIt) {
  const std::vector<Buffer> whole = split(encoded("head", std::string(1000, 'b')), {});
  auto parsed = parse_flight_data(whole);
  const FlightMessage& m = parsed.value();
  ASSERT_EQ(m.pieces.size(), 1u);
  EXPECT_EQ(m.body().data(), m.pieces[0].data());
  EXPECT_GE(m.body().data(), whole[0].data());
  EXPECT_LT(m.body().data(), whole[0].data() + whole[0].size());
}

TEST(FlightData, MalformedEncodingsAreErrors) {
  const std::string good = encoded("head", "body");
  // A key holds the field number times 8 plus the wire type: 0x1b is 27, field 3 with type 3. The
  // byte 0xc2 has its continuation bit set with nothing after it, and eleven such bytes exceed the
  // ten that a varint may have. Field 0 needs an explicit length because its key is a zero byte.
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"cut inside the body", good.substr(0, good.size() - 1), "the response message ends inside field 1000"},
      {"cut inside a key", std::string("\x12\x01h") + "\xc2", "the response message ends inside a field key"},
      {"a group", std::string("\x1b"), "the response message has a field of unknown wire type 3"},
      {"field 0", std::string("\x00\x01", 2), "the response message has a field numbered 0"},
      {"a key of eleven bytes", std::string(11, '\xff'), "the response message has a malformed field key"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_flight_data(split(c.bytes, {}));
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().message, c.error) << c.name;
  }
}

// Joined protobuf messages parse as one, where the last value of a field counts. The body must
// therefore drop its earlier pieces and read "two", not "onetwo". The cut at 7 falls inside the
// first descriptor.
TEST(FlightData, ALaterCopyOfAFieldReplacesTheEarlierOne) {
  const std::string bytes = encoded("first", "one") + encoded("second", "two");
  auto parsed = parse_flight_data(split(bytes, {7}));
  const FlightMessage& m = parsed.value();
  EXPECT_EQ(text_of(m.header), "second");
  EXPECT_EQ(text_of(m.body()), "two");
}

}  // namespace
