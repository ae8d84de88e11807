// Decoder behaviour on good and malformed input: every fault is an error item, never a crash.
#include <gtest/gtest.h>
#include <lz4frame.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "arrow_test_util.h"

namespace ombrix::arrow::testing {
namespace {

// The shape is relied on throughout: tests address its buffers and field nodes by position and
// expect numbers that follow from its three rows. Adding a column or row, or giving note or host a
// null, shifts those positions and sizes. Row 1 of count is null, and the host indices 1, 0, 1
// read "beta", "alpha", "beta".
RecordBatch sample() {
  return make_batch({
      {"count", fixed_array<int64_t>(make_type(TypeId::Int64), {1, -2, 3}, {true, false, true})},
      {"note", utf8_array({"a", "bc", ""})},
      {"host", dictionary_array({1, 0, 1}, utf8_array({"alpha", "beta"}))},
  });
}

// Messages of sample(): schema, dictionary, record batch.
std::vector<IpcMessage> sample_messages() { return messages_of(sample()); }

// Looks for a part of the message, so a prefix such as the field name may stand before it. The
// ASSERT leaves only this helper; the calling test goes on.
template <class T>
void expect_error_containing(const Result<T>& item, const std::string& text) {
  ASSERT_FALSE(item.ok()) << "expected an error containing: " << text;
  EXPECT_NE(error_of(item).find(text), std::string::npos) << error_of(item);
}

TEST(ArrowDecoder, DecodesSchemaDictionaryAndBatch) {
  auto messages = sample_messages();
  ASSERT_EQ(messages.size(), 3u);
  StreamDecoder decoder;
  // Schema and dictionary messages only change the decoder's state. Their result is a success
  // without a batch, which is why the third push below is checked both for ok() and for a value.
  EXPECT_TRUE(yields_nothing(decoder.push(messages[0].metadata, messages[0].body)));
  EXPECT_TRUE(yields_nothing(decoder.push(messages[1].metadata, messages[1].body)));
  auto item = decoder.push(messages[2].metadata, messages[2].body);
  ASSERT_TRUE(item.ok() && item.value()) << error_of(item);
  const RecordBatch& batch = *item.value();
  ASSERT_EQ(batch.num_rows, 3);
  const ArrayData& count = *batch.columns[0];
  EXPECT_TRUE(is_valid(count, 0));
  EXPECT_FALSE(is_valid(count, 1));
  EXPECT_EQ(values<int64_t>(count)[2], 3);
  EXPECT_EQ(binary_value(*batch.columns[1], 1), "bc");
  const ArrayData& host = *batch.columns[2];
  // Row 0 holds index 1 and row 1 holds index 0, so a decoder that ignored the indices and read
  // the dictionary in order would fail here.
  EXPECT_EQ(binary_value(dictionary_values(host), dictionary_index(host, 0)), "beta");
  EXPECT_EQ(binary_value(dictionary_values(host), dictionary_index(host, 1)), "alpha");
}

TEST(ArrowDecoder, ColumnDataIsNotCopied) {
  auto messages = sample_messages();
  auto items = decode_all(messages);
  ASSERT_EQ(items.size(), 1u);
  const Buffer& values_buffer = items[0].value().columns[0]->buffers[1];
  const uint8_t* body = messages[2].body.data();
  // The values must start inside the memory of the message body itself; a copied buffer would have
  // an address outside this range.
  EXPECT_GE(values_buffer.data(), body);
  EXPECT_LT(values_buffer.data(), body + messages[2].body.size());
}

TEST(ArrowDecoder, MessagesOutOfPlace) {
  auto m = sample_messages();
  // Before any schema.
  expect_error_containing(decode_all({m[2]})[0], "record batch arrived before the schema");
  expect_error_containing(decode_all({m[1]})[0], "dictionary batch arrived before the schema");
  // Without its dictionary.
  expect_error_containing(decode_all({m[0], m[2]})[0], "needs dictionary 0, which has not been received");
  // A second schema is an error, but becomes current: its dictionaries start over.
  auto items = decode_all({m[0], m[1], m[0], m[1], m[2]});
  // Five messages give two items: the error for the second schema and the final batch. The
  // dictionary is sent again after that schema because the first one no longer counts.
  ASSERT_EQ(items.size(), 2u);
  expect_error_containing(items[0], "a second schema message arrived");
  EXPECT_TRUE(items[1].ok()) << error_of(items[1]);
}

TEST(ArrowDecoder, BadMetadataIsAnErrorAndDecodingGoesOn) {
  auto m = sample_messages();
  const std::string junk = "\x10\x00\x00\x00\x0c\x00\x14\x00junkjunkjunk";
  std::vector<Buffer> bad = {
      Buffer(),
      bytes_of("abc", 3),
      bytes_of(junk.data(), junk.size()),
      m[2].metadata.slice(0, m[2].metadata.size() / 2),
  };
  for (const Buffer& metadata : bad) {
    // The broken message stands between a complete setup and a good batch. That the good batch
    // still decodes shows that the error left the schema and the dictionary in place.
    std::vector<IpcMessage> stream = {m[0], m[1], {metadata, m[2].body}, m[2]};
    auto items = decode_all(stream);
    ASSERT_EQ(items.size(), 2u);
    expect_error_containing(items[0], "does not verify as an Arrow message");
    EXPECT_TRUE(items[1].ok()) << error_of(items[1]);
  }
}

TEST(ArrowDecoder, MessageKinds) {
  flatbuffers::FlatBufferBuilder b;
  Buffer none = finish_message(b, fb::MetadataVersion::V5, fb::MessageHeader::NONE, 0, 0);
  // A message without a header is skipped, not refused, as long as its metadata version is
  // supported.
  EXPECT_TRUE(yields_nothing(StreamDecoder().push(none, Buffer())));
  struct Case {
    fb::MessageHeader kind;
    fb::MetadataVersion version;
    const char* error;
  };
  // The version is checked even for a message that would otherwise be skipped, as the third case
  // shows. Its text says 2 because the enum counts from V1 = 0, so V3 has the value 2.
  for (const Case& c : {Case{fb::MessageHeader::Tensor, fb::MetadataVersion::V5, "tensor messages are not supported"},
                        Case{fb::MessageHeader::SparseTensor, fb::MetadataVersion::V5, "sparse tensor"},
                        Case{fb::MessageHeader::NONE, fb::MetadataVersion::V3, "unsupported IPC metadata version 2"}}) {
    flatbuffers::FlatBufferBuilder builder;
    auto header = c.kind == fb::MessageHeader::Tensor         ? fb::CreateTensor(builder).Union()
                  : c.kind == fb::MessageHeader::SparseTensor ? fb::CreateSparseTensor(builder).Union()
                                                              : flatbuffers::Offset<void>();
    Buffer metadata = finish_message(builder, c.version, c.kind, header, 0);
    expect_error_containing(StreamDecoder().push(metadata, Buffer()), c.error);
  }
}

// Damages one part of the record batch message of sample() and expects the error.
struct Damage {
  // Also becomes the name of the generated test, so it must stay unique after its punctuation is
  // replaced by underscores.
  const char* name;
  // A plain function pointer suffices because the lambdas in the table capture nothing.
  void (*apply)(BatchParts&);
  const char* error;
};

// The numbers follow from sample(). Sixteen bytes hold two int64 values where three rows need 24.
// The offsets of note are 0, 1, 3, 3: setting entry 2 to 0 makes them fall after entry 1, and 1000
// in entry 3 exceeds the 3 bytes of text. FieldNode(3, 4) claims four nulls in three rows. Index 2
// is the first one outside a dictionary of two. Codec 0 alone makes plain buffers be read as if
// each began with an 8-byte length.
const Damage kDamages[] = {
    {"buffer past the body", [](BatchParts& p) { p.buffers[1] = fb::Buffer(p.buffers[1].offset(), 1 << 20); },
     "lies outside the message body"},
    {"negative buffer offset", [](BatchParts& p) { p.buffers[1] = fb::Buffer(-8, 8); },
     "lies outside the message body"},
    {"truncated body", [](BatchParts& p) { p.body.resize(16); }, "lies outside the message body"},
    {"too few buffers", [](BatchParts& p) { p.buffers.resize(3); }, "too few buffers"},
    {"too few nodes", [](BatchParts& p) { p.nodes.resize(1); }, "too few field nodes"},
    {"null count above length", [](BatchParts& p) { p.nodes[0] = fb::FieldNode(3, 4); },
     "invalid length or null count"},
    {"column shorter than batch", [](BatchParts& p) { p.length = 5; }, "has 3 rows in a batch of 5"},
    {"values buffer too short", [](BatchParts& p) { p.buffers[1] = fb::Buffer(p.buffers[1].offset(), 16); },
     "too short for 3 values"},
    {"nulls without bitmap", [](BatchParts& p) { p.buffers[0] = fb::Buffer(0, 0); }, "nulls without a validity bitmap"},
    {"decreasing offsets", [](BatchParts& p) { p.buffer_as<int32_t>(3)[2] = 0; }, "offsets decrease at 1"},
    {"offsets past the data", [](BatchParts& p) { p.buffer_as<int32_t>(3)[3] = 1000; }, "offsets run past the"},
    {"negative first offset", [](BatchParts& p) { p.buffer_as<int32_t>(3)[0] = -1; }, "negative offset"},
    {"dictionary index out of range", [](BatchParts& p) { p.buffer_as<int32_t>(6)[1] = 2; },
     "index 2 at 1 is outside the dictionary of 2"},
    {"negative dictionary index", [](BatchParts& p) { p.buffer_as<int32_t>(6)[0] = -1; }, "index -1 at 0"},
    {"unknown compression codec", [](BatchParts& p) { p.compression = 7; }, "unknown compression codec"},
    {"compressed buffer without length", [](BatchParts& p) { p.compression = 0; },
     "compressed buffer shorter than its length prefix"},
};

class ArrowDecoderDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ArrowDecoderDamage, GivesAnError) {
  auto m = sample_messages();
  BatchParts parts = take_apart(m[2]);
  GetParam().apply(parts);
  // The undamaged batch follows the damaged one, so each case also proves that the decoder
  // recovers. The schema and dictionary are intact, which leaves the damage as the only cause of
  // the first item's error.
  auto items = decode_all({m[0], m[1], put_together(parts), m[2]});
  ASSERT_EQ(items.size(), 2u);
  expect_error_containing(items[0], GetParam().error);
  EXPECT_TRUE(items[1].ok()) << "decoding goes on: " << error_of(items[1]);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "too few nodes"
// becomes "too_few_nodes".
INSTANTIATE_TEST_SUITE_P(Faults, ArrowDecoderDamage, ::testing::ValuesIn(kDamages), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(ArrowDecoder, ViewsAreCheckedAgainstTheirDataBuffers) {
  // Three views: inline, in buffer 0, in buffer 0 at an offset.
  const std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
  auto a = std::make_shared<ArrayData>();
  a->type = make_type(TypeId::Utf8View);
  a->length = 3;
  uint8_t views[48] = {};
  // Writes one 16-byte view. The length comes first; up to 12 bytes of text follow inline, while a
  // longer text leaves a 4-byte prefix, the number of its data buffer and the offset there. Inline
  // text is copied from a literal of five characters, so an inline `len` here must not be greater
  // than 5.
  auto view = [&](int i, int32_t len, int32_t index, int32_t offset) {
    std::memcpy(views + i * 16, &len, 4);
    if (len <= 12) {
      std::memcpy(views + i * 16 + 4, "short", static_cast<size_t>(len));
    } else {
      std::memcpy(views + i * 16 + 4, data.data() + offset, 4);
      std::memcpy(views + i * 16 + 8, &index, 4);
      std::memcpy(views + i * 16 + 12, &offset, 4);
    }
  };
  view(0, 5, 0, 0);
  view(1, 20, 0, 0);
  // Offset 20 plus length 16 is 36, exactly the size of the data, so this view tests that ending
  // on the last byte is allowed.
  view(2, 16, 0, 20);
  a->buffers = {Buffer(), bytes_of(views, 48), bytes_of(data.data(), data.size())};
  auto m = messages_of(make_batch({{"v", a}}));
  ASSERT_EQ(m.size(), 2u);
  auto good = decode_all(m);
  ASSERT_TRUE(good[0].ok()) << error_of(good[0]);
  const ArrayData& decoded = *good[0].value().columns[0];
  EXPECT_EQ(view_value(decoded, 0), "short");
  EXPECT_EQ(view_value(decoded, 1), data.substr(0, 20));
  EXPECT_EQ(view_value(decoded, 2), data.substr(20, 16));

  struct Case {
    int32_t length, index, offset;
    const char* error;
  };
  // Each case rewrites the second view, which starts 16 bytes into the views buffer. The column
  // has one data buffer, so 0 is the only valid number. In the third case 30 + 20 = 50 runs past
  // the 36 bytes, although the offset itself lies inside.
  for (const Case& c : {Case{20, 1, 0, "names data buffer 1 of 1"}, Case{20, -1, 0, "names data buffer -1"},
                        Case{20, 0, 30, "lies outside its data buffer"}, Case{-3, 0, 0, "negative view length"}}) {
    BatchParts parts = take_apart(m[1]);
    uint8_t* v = parts.buffer_as<uint8_t>(1) + 16;
    std::memcpy(v, &c.length, 4);
    std::memcpy(v + 8, &c.index, 4);
    std::memcpy(v + 12, &c.offset, 4);
    expect_error_containing(decode_all({m[0], put_together(parts)})[0], c.error);
  }
  BatchParts parts = take_apart(m[1]);
  // The batch metadata states how many data buffers a view column has. First the count claims more
  // than the message holds, then it is missing altogether.
  parts.variadic = {5};
  expect_error_containing(decode_all({m[0], put_together(parts)})[0], "declares 5 data buffers");
  parts.variadic.clear();
  expect_error_containing(decode_all({m[0], put_together(parts)})[0], "without variadic buffer count");
}

TEST(ArrowDecoder, ListOffsetsAreCheckedAgainstTheChild) {
  auto child = fixed_array<int32_t>(make_type(TypeId::Int32), {1, 2, 3});
  auto list = std::make_shared<ArrayData>();
  list->type = list_type(TypeId::List, make_field("item", child->type));
  list->length = 2;
  // Two lists need three offsets: row 0 covers child values 0 and 1, row 1 covers value 2.
  const int32_t offsets[] = {0, 2, 3};
  list->buffers = {Buffer(), bytes_of(offsets, sizeof offsets)};
  list->children = {child};
  auto m = messages_of(make_batch({{"l", list}}));
  auto good = decode_all(m);
  ASSERT_TRUE(good[0].ok()) << error_of(good[0]);
  EXPECT_EQ(list_range(*good[0].value().columns[0], 1), (std::pair<int64_t, int64_t>{2, 3}));
  BatchParts parts = take_apart(m[1]);
  // The last offset now asks for a fourth child value. The offsets still rise, so only the
  // comparison with the child's length can catch it.
  parts.buffer_as<int32_t>(1)[2] = 4;
  expect_error_containing(decode_all({m[0], put_together(parts)})[0], "offsets run past the 3 child values");
}

// Re-encodes every buffer of a message with the codec, in the layout of compressed bodies.
BatchParts compress(BatchParts p, int codec, bool store_raw_first) {
  std::string body;
  for (size_t i = 0; i < p.buffers.size(); ++i) {
    const char* src = p.body.data() + p.buffers[i].offset();
    const size_t n = static_cast<size_t>(p.buffers[i].length());
    std::string out;
    // An empty buffer stays empty and gets no length prefix.
    if (n > 0) {
      int64_t declared = static_cast<int64_t>(n);
      std::string packed;
      // Only buffer 1 is stored raw, which mixes compressed and uncompressed buffers in one
      // message. A declared length of -1 marks the bytes after the prefix as not compressed.
      if (store_raw_first && i == 1) {
        declared = -1;
        packed.assign(src, n);
      } else if (codec == 0) {
        // Both codecs need room for their worst case up front; the second resize cuts the string
        // to the size the compressor returned.
        packed.resize(LZ4F_compressFrameBound(n, nullptr));
        packed.resize(LZ4F_compressFrame(packed.data(), packed.size(), src, n, nullptr));
      } else {
        packed.resize(ZSTD_compressBound(n));
        packed.resize(ZSTD_compress(packed.data(), packed.size(), src, n, 1));
      }
      out.assign(reinterpret_cast<const char*>(&declared), 8);
      out += packed;
    }
    // The recorded length leaves out the padding. A 13-byte buffer is entered as 13, and the body
    // then grows to 16 so that the next buffer starts at a multiple of 8.
    p.buffers[i] = fb::Buffer(static_cast<int64_t>(body.size()), static_cast<int64_t>(out.size()));
    body += out;
    body.resize((body.size() + 7) / 8 * 8, '\0');
  }
  p.body = body;
  p.compression = codec;
  return p;
}

TEST(ArrowDecoder, CompressedBodies) {
  auto m = sample_messages();
  // Codec 0 is LZ4 and 1 is ZSTD. The dictionary message is compressed too, so both kinds of
  // message take the decompression path.
  for (int codec : {0, 1}) {
    for (bool raw_first : {false, true}) {
      IpcMessage dict = put_together(compress(take_apart(m[1]), codec, raw_first));
      IpcMessage batch = put_together(compress(take_apart(m[2]), codec, raw_first));
      auto items = decode_all({m[0], dict, batch});
      ASSERT_EQ(items.size(), 1u);
      ASSERT_TRUE(items[0].ok()) << codec << ": " << error_of(items[0]);
      const RecordBatch& b = items[0].value();
      EXPECT_EQ(values<int64_t>(*b.columns[0])[2], 3);
      EXPECT_EQ(binary_value(*b.columns[1], 1), "bc");
      EXPECT_EQ(binary_value(dictionary_values(*b.columns[2]), dictionary_index(*b.columns[2], 0)), "beta");
    }
  }
  for (int codec : {0, 1}) {
    BatchParts corrupt = compress(take_apart(m[2]), codec, false);
    // Skips the 8-byte length, so that the claim stays true and the compressed frame itself is
    // damaged. The six changed bytes cover the four-byte magic number with which both formats
    // begin.
    char* payload = corrupt.buffer_as<char>(1) + 8;
    for (int k = 0; k < 6; ++k) payload[k] = static_cast<char>(payload[k] ^ 0x55);
    expect_error_containing(decode_all({m[0], m[1], put_together(corrupt)})[0],
                            codec == 0 ? "LZ4 decompression failed" : "ZSTD decompression failed");
  }
  BatchParts lying = compress(take_apart(m[2]), 1, false);
  // Replaces the 24 bytes of count's values in the total. The remaining buffers declare 1 for the
  // bitmap, 16 for note's offsets, 3 for its text and 12 for host's indices, together 32, hence
  // 1099511627776 + 32 in the message.
  const int64_t huge = int64_t{1} << 40;
  std::memcpy(lying.buffer_as<char>(1), &huge, 8);
  expect_error_containing(decode_all({m[0], m[1], put_together(lying)})[0],
                          "compressed buffers declare 1099511627808 bytes in total, more than the 268435456");
}

// A compressed buffer declares its decompressed length; a claim beyond what the field needs,
// or claims beyond the message cap, fail before anything is allocated or decompressed.
TEST(ArrowDecoder, DecompressedLengthsAreCheckedAgainstTheirFields) {
  // Three rows of int64 need 24 bytes, and 65 is one more than 24 padded to 64. A bitmap for three
  // rows needs (3 + 7) / 8 = 1 byte. The claim of 1 << 27 is 128 MiB, under the 256 MiB cap, so
  // the field's own limit has to refuse it. In the last case each claim of 200 MiB is under the
  // cap as well, and only their sum exceeds it.
  auto m = sample_messages();
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, int64_t>> claims;  // buffer index, declared length
    const char* error;
  };
  // Buffers: count (validity, values), note (validity, offsets, data), host (validity, indices).
  const Case cases[] = {
      {"values beyond length x width",
       {{1, int64_t{1} << 27}},
       "field \"count\": its values buffer declares 134217728 bytes decompressed where 24 are needed"},
      {"values just past the padding", {{1, 65}}, "its values buffer declares 65 bytes"},
      {"bitmap beyond (length + 7) / 8", {{0, 4096}}, "its validity buffer declares 4096 bytes decompressed where 1"},
      {"offsets beyond length + 1", {{3, 4096}}, "field \"note\": its offsets buffer declares 4096"},
      {"data beyond the last offset", {{4, 4096}}, "its data buffer declares 4096 bytes decompressed where 3 are"},
      {"indices beyond length x width", {{6, 4096}}, "field \"host\": its values buffer declares 4096"},
      {"the message over the cap",
       {{1, int64_t{200} << 20}, {6, int64_t{200} << 20}},
       "bytes in total, more than the 268435456 allowed for one message"},
  };
  for (const Case& c : cases) {
    BatchParts parts = compress(take_apart(m[2]), 1, false);
    // Overwrites the length prefix alone. The compressed payload stays valid, so the error can
    // only come from the claim.
    for (auto [index, claim] : c.claims) std::memcpy(parts.buffer_as<char>(index), &claim, 8);
    SCOPED_TRACE(c.name);
    expect_error_containing(decode_all({m[0], m[1], put_together(parts)})[0], c.error);
  }
  // Dictionary batches are held to the same rules.
  BatchParts dictionary = compress(take_apart(m[1]), 0, false);
  // In the dictionary message buffer 2 holds the text, after the validity bitmap and the offsets.
  const int64_t claim = int64_t{1} << 27;
  std::memcpy(dictionary.buffer_as<char>(2), &claim, 8);
  expect_error_containing(decode_all({m[0], put_together(dictionary)})[0],
                          "cannot decode dictionary batch: field \"dictionary\": its data buffer declares 134217728");
}

TEST(ArrowDecoder, OverlappingBuffersAreRefused) {
  auto m = sample_messages();
  for (bool compressed : {false, true}) {
    // Both forms are tried because the check concerns where the buffers lie in the body, whatever
    // they contain.
    BatchParts parts = compressed ? compress(take_apart(m[2]), 1, false) : take_apart(m[2]);
    // The indices of host point at the values of count, as a bomb would reuse one payload.
    parts.buffers[6] = parts.buffers[1];
    SCOPED_TRACE(compressed);
    expect_error_containing(decode_all({m[0], m[1], put_together(parts)})[0], "two buffers overlap at byte");
    // Starts again from an undamaged message, so the second case does not inherit the overlap of
    // the first. Here the text of note begins one byte into its offsets, a partial overlap where
    // the first case shared a whole buffer.
    parts = compressed ? compress(take_apart(m[2]), 1, false) : take_apart(m[2]);
    parts.buffers[4] = fb::Buffer(parts.buffers[3].offset() + 1, parts.buffers[4].length());
    expect_error_containing(decode_all({m[0], m[1], put_together(parts)})[0], "two buffers overlap at byte");
  }
}

TEST(ArrowDecoder, DeltaAndReplacementDictionaries) {
  auto m = sample_messages();
  // A delta appends "gamma" as index 2; a later replacement starts over.
  auto extra = messages_of(make_batch({{"host", dictionary_array({0}, utf8_array({"gamma"}))}}));
  // The dictionary message of a separate batch can serve here because its only dictionary has the
  // same id, 0, as that of host in sample().
  BatchParts delta = take_apart(extra[1]);
  delta.delta = true;
  BatchParts batch = take_apart(m[2]);
  // Index 2 is valid only once the delta has extended alpha and beta by gamma. Row 1 keeps index 0
  // and shows that the older values did not move.
  batch.buffer_as<int32_t>(6)[0] = 2;
  auto items = decode_all({m[0], m[1], put_together(delta), put_together(batch)});
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].ok()) << error_of(items[0]);
  const ArrayData& host = *items[0].value().columns[2];
  EXPECT_EQ(dictionary_values(host).length, 3);
  EXPECT_EQ(binary_value(dictionary_values(host), dictionary_index(host, 0)), "gamma");
  EXPECT_EQ(binary_value(dictionary_values(host), dictionary_index(host, 1)), "alpha");

  // With the flag off the same message replaces the dictionary by a single value, so the index 2
  // that was valid above is now refused.
  delta.delta = false;
  items = decode_all({m[0], m[1], put_together(delta), put_together(batch)});
  expect_error_containing(items[0], "is outside the dictionary of 1");

  BatchParts unknown = take_apart(m[1]);
  // Id 9 belongs to no field of the schema, so the message is refused on arrival, before any batch
  // refers to it.
  unknown.id = 9;
  expect_error_containing(decode_all({m[0], put_together(unknown)})[0], "id 9, which the schema does not declare");
}

TEST(ArrowStreamReader, FramingForms) {
  auto bytes = write_stream(sample());
  ASSERT_TRUE(bytes.ok());
  const Buffer stream = Buffer::copy_of(bytes.value().data(), bytes.value().size());
  auto items = read_stream(stream);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].ok());

  // Legacy framing: a bare length before each message, a zero length at the end.
  std::string legacy;
  // Splitting the stream gives the bare metadata and bodies, so only the framing differs between
  // the two forms read here.
  auto messages = split_stream(stream);
  ASSERT_TRUE(messages.ok());
  for (const IpcMessage& m : messages.value()) {
    const int32_t length = static_cast<int32_t>(m.metadata.size());
    legacy.append(reinterpret_cast<const char*>(&length), 4);
    legacy.append(reinterpret_cast<const char*>(m.metadata.data()), m.metadata.size());
    legacy.append(reinterpret_cast<const char*>(m.body.data()), m.body.size());
  }
  // The zero length that ends a legacy stream.
  legacy.append(4, '\0');
  items = read_stream(Buffer::from_string(legacy));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].ok()) << error_of(items[0]);

  // Cut anywhere: the batches before the cut, then one error; never a crash.
  for (size_t cut = 0; cut < stream.size() - 8; cut += 7) {
    // The loop stops short of the last 8 bytes, the end marker, since a cut there has every batch
    // before it. Steps of 7 bytes move the cut to every position relative to the 8-byte alignment.
    auto partial = read_stream(stream.slice(0, cut));
    // An empty input is an empty stream, not a truncated one: no batches and no error.
    if (cut == 0) {
      EXPECT_TRUE(partial.empty());
      continue;
    }
    ASSERT_FALSE(partial.empty()) << cut;
    EXPECT_FALSE(partial.back().ok()) << cut;
  }
  // The first four bytes are the continuation marker; the next four, read as a little-endian
  // int32, are -16.
  const char negative[] = "\xff\xff\xff\xff\xf0\xff\xff\xff";
  auto bad = read_stream(bytes_of(negative, 8));
  ASSERT_EQ(bad.size(), 1u);
  expect_error_containing(bad[0], "negative metadata length");
}

// Times whose width and unit do not match, and narrow decimals, decode with what was sent
// and survive a write and a second read (the Raw path re-encodes them).
TEST(ArrowSchema, UnusualTimesAndDecimalsAreKept) {
  // Arrow pairs Time32 with seconds and milliseconds, and Time64 with microseconds and
  // nanoseconds. The table crosses them on purpose and adds a decimal with a negative scale.
  const TypePtr types[] = {time_type(TypeId::Time32, TimeUnit::Microsecond),
                           time_type(TypeId::Time32, TimeUnit::Nanosecond),
                           time_type(TypeId::Time64, TimeUnit::Second),
                           time_type(TypeId::Time64, TimeUnit::Millisecond),
                           decimal_type(TypeId::Decimal32, 9, 2),
                           decimal_type(TypeId::Decimal64, 18, -3)};
  for (const TypePtr& type : types) {
    SCOPED_TRACE(type->to_string());
    // The element type has to match the stored width: Time32 and Decimal32 take 4 bytes a value,
    // the other types here take 8.
    auto column = type->bit_width() == 32 ? fixed_array<int32_t>(type, {7, -1}, {true, false})
                                          : fixed_array<int64_t>(type, {7, -1}, {true, false});
    auto items = decode_all(messages_of(make_batch({{"c", column}})));
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].ok()) << error_of(items[0]);
    const RecordBatch& batch = items[0].value();
    // Compares the whole type, so a decoder that quietly changed the unit to one that fits the
    // width would fail.
    EXPECT_TRUE(batch.schema->fields[0]->type->equals(*type));
    const ArrayData& c = *batch.columns[0];
    EXPECT_EQ(type->bit_width() == 32 ? values<int32_t>(c)[0] : values<int64_t>(c)[0], 7);
    EXPECT_FALSE(is_valid(c, 1));
  }
}

}  // namespace
}  // namespace ombrix::arrow::testing

namespace ombrix::arrow::testing {
namespace {

// Inputs that once broke the decoder under the fuzzer; each must now decode to errors or batches.
TEST(ArrowFuzzRegressions, DecodeWithoutFaults) {
  // Found relative to this source file: from test/native up to test, then down to
  // fuzz/regressions. If the compiler was given a relative path, the test has to run from a
  // directory where that path resolves.
  const auto dir = std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz" / "regressions";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const Result<RecordBatch>& item : read_stream(Buffer::from_string(bytes))) {
      // Error items are an accepted outcome. A batch that did decode must also be writable, which
      // makes the writer walk its contents.
      if (item.ok()) EXPECT_TRUE(write_stream(item.value()).ok()) << entry.path();
    }
    ++files;
  }
  // Without this an empty directory would let the test pass without having decoded anything.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace ombrix::arrow::testing
