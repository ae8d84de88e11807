// Writer: self-contained streams that our decoder reads back with the same values, slices
// rebased; plus the accessors that serializers rely on.
#include <gtest/gtest.h>

#include <cmath>

#include "arrow_test_util.h"

namespace ombrix::arrow::testing {
namespace {

// Any failure is recorded and an empty batch returned, so callers must assert the row count before
// they index the columns.
RecordBatch read_back(const RecordBatch& batch) {
  auto bytes = write_stream(batch);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().message);
  if (!bytes.ok()) return {};
  const uint8_t* p = bytes.value().data();
  EXPECT_EQ(bytes.value().size() % 8, 0u);
  // An Arrow stream ends with the continuation marker ff ff ff ff and a length of zero. The
  // comparison needs an explicit size because the literal contains zero bytes.
  EXPECT_EQ(std::memcmp(p + bytes.value().size() - 8, "\xff\xff\xff\xff\0\0\0\0", 8), 0);
  auto items = read_stream(Buffer::copy_of(p, bytes.value().size()));
  EXPECT_EQ(items.size(), 1u);
  if (items.size() != 1 || !items[0].ok()) {
    ADD_FAILURE() << (items.empty() ? std::string("nothing") : error_of(items[0]));
    return {};
  }
  return items[0].value();
}

// The Boolean column has a validity bitmap and a data byte, both far shorter than 64 bytes, so the
// offsets that follow are multiples of 64 only if each buffer is padded. Offsets count from the
// start of the body.
TEST(ArrowWriter, BuffersAreAlignedTo64Bytes) {
  auto messages = messages_of(make_batch({{"b", fixed_array<uint8_t>(make_type(TypeId::Boolean), {5}, {true})},
                                          {"x", fixed_array<int64_t>(make_type(TypeId::Int64), {7})}}));
  ASSERT_EQ(messages.size(), 2u);
  BatchParts parts = take_apart(messages[1]);
  for (const auto& b : parts.buffers) EXPECT_EQ(b.offset() % 64, 0);
  EXPECT_EQ(parts.body.size() % 64, 0u);
  EXPECT_EQ(parts.version, fb::MetadataVersion::V5);
}

// Offsets 0 to 9 start a slice at each bit of a byte and then inside the second byte, so validity
// and Boolean bits must be shifted, not copied bytewise. Each row that comes back is checked
// against the source row at offset + r.
TEST(ArrowWriter, RebasesSlicesAtEveryBitOffset) {
  std::vector<int32_t> ints;
  std::vector<bool> valid;
  std::vector<uint8_t> bools(5, 0);
  // The patterns repeat every 3 and every 5 rows, neither of which divides 8, so a bitmap shifted
  // wrongly does not match by chance. 37 rows also leave the last byte partly filled.
  for (int i = 0; i < 37; ++i) {
    ints.push_back(i * 11);
    valid.push_back(i % 3 != 1);
    if (i % 5 < 2) bools[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  auto words = utf8_array({"a", "bb", "ccc", "", "eeeee", "f", "gg", "h", "i", "j", "k", "l", "m"});
  auto child = fixed_array<int32_t>(make_type(TypeId::Int32), ints, valid);
  auto list = std::make_shared<ArrayData>();
  list->type = list_type(TypeId::List, make_field("item", child->type));
  list->length = 12;
  std::vector<int32_t> offsets{0};
  // List lengths cycle through 0, 1, 2, 3, which gives the offsets 0, 0, 1, 3, 6, 6, 7 and so on
  // up to 18, well inside the 37 child values.
  for (int i = 0; i < 12; ++i) offsets.push_back(offsets.back() + i % 4);
  list->buffers = {Buffer(), bytes_of(offsets.data(), offsets.size() * 4)};
  list->children = {child};
  auto strukt = std::make_shared<ArrayData>();
  strukt->type = struct_type({make_field("v", child->type)});
  strukt->length = 37;
  // The struct has no validity of its own and shares `child`, so slicing it must carry through to
  // the child for the later check to hold.
  strukt->buffers = {Buffer()};
  strukt->children = {child};
  auto flags = fixed_array<uint8_t>(make_type(TypeId::Boolean), bools, valid);
  // fixed_array counted the 5 data bytes; the array really holds 37 one-bit values.
  const_cast<ArrayData&>(*flags).length = 37;

  for (int64_t offset = 0; offset < 10; ++offset) {
    for (int64_t length : {int64_t{0}, int64_t{1}, int64_t{2}}) {
      RecordBatch whole = make_batch({{"i", child}, {"f", flags}, {"s", strukt}});
      // The third argument is a row count, so the slices hold from 0 rows (offset 0, length 0) to
      // 11 rows (offset 9, length 2) and end by row 20 of 37.
      RecordBatch sliced = slice(whole, offset, length + offset);
      RecordBatch back = read_back(sliced);
      ASSERT_EQ(back.num_rows, sliced.num_rows);
      for (int64_t r = 0; r < sliced.num_rows; ++r) {
        const int64_t i = offset + r;
        EXPECT_EQ(is_valid(*back.columns[0], r), valid[i]) << offset << "," << r;
        if (valid[i]) EXPECT_EQ(values<int32_t>(*back.columns[0])[r], ints[i]);
        if (valid[i]) EXPECT_EQ(bool_value(*back.columns[1], r), i % 5 < 2);
        EXPECT_EQ(is_valid(*back.columns[2]->children[0], r), valid[i]);
      }
    }
    // The batch takes its 13 rows from `words`, while `list` has only 12. The largest offset, 9,
    // with 3 rows ends exactly at 12, so no slice reaches past the lists.
    RecordBatch lists = slice(make_batch({{"l", list}, {"w", words}}), offset, 3);
    RecordBatch back = read_back(lists);
    ASSERT_EQ(back.num_rows, 3);
    for (int64_t r = 0; r < 3; ++r) {
      EXPECT_EQ(binary_value(*back.columns[1], r), binary_value(*words, offset + r));
      // A rebased list may start elsewhere in its child, so the two ranges are compared by length
      // and by element, never by position.
      auto [b0, e0] = list_range(*back.columns[0], r);
      auto [b1, e1] = list_range(*list, offset + r);
      ASSERT_EQ(e0 - b0, e1 - b1);
      for (int64_t k = 0; k < e0 - b0; ++k) {
        EXPECT_EQ(is_valid(*back.columns[0]->children[0], b0 + k), valid[b1 + k]);
        if (valid[b1 + k]) EXPECT_EQ(values<int32_t>(*back.columns[0]->children[0])[b0 + k], ints[b1 + k]);
      }
    }
  }
}

TEST(ArrowWriter, WritesDictionariesBeforeTheBatch) {
  RecordBatch batch = make_batch({{"a", dictionary_array({0, 1, 0}, utf8_array({"x", "y"}))},
                                  {"b", dictionary_array({2}, utf8_array({"p", "q", "r"}))}});
  // The columns have 3 rows and 1 row, so both are brought to one row by hand. Slicing the indices
  // 0, 1, 0 at row 1 leaves index 1, which must still find "y" in its dictionary.
  batch.num_rows = 1;
  batch.columns[0] = slice(batch.columns[0], 1, 1);
  auto messages = messages_of(batch);
  // The schema, one dictionary for each column, then the batch. The ids count up from 0 in column
  // order.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_TRUE(take_apart(messages[1]).dictionary);
  EXPECT_EQ(take_apart(messages[1]).id, 0);
  EXPECT_EQ(take_apart(messages[2]).id, 1);
  RecordBatch back = read_back(batch);
  ASSERT_EQ(back.num_rows, 1);
  EXPECT_EQ(binary_value(dictionary_values(*back.columns[0]), dictionary_index(*back.columns[0], 0)), "y");
  EXPECT_EQ(binary_value(dictionary_values(*back.columns[1]), dictionary_index(*back.columns[1], 0)), "r");
}

// Run ends 2 and 4 with values 7 and 8 stand for the rows 7, 7, 8, 8. The whole array must survive
// the round trip, so logical row 2 maps to physical entry 1, the value 8.
TEST(ArrowWriter, RefusesWhatItCannotWrite) {
  auto ends = fixed_array<int32_t>(make_type(TypeId::Int32), {2, 4});
  auto vals = fixed_array<int64_t>(make_type(TypeId::Int64), {7, 8});
  auto ree = std::make_shared<ArrayData>();
  auto type = std::make_shared<DataType>();
  type->id = TypeId::RunEndEncoded;
  type->children = {make_field("run_ends", ends->type, false), make_field("values", vals->type)};
  ree->type = type;
  ree->length = 4;
  ree->children = {ends, vals};
  RecordBatch back = read_back(make_batch({{"r", ree}}));
  ASSERT_EQ(back.num_rows, 4);
  EXPECT_EQ(values<int64_t>(*back.columns[0]->children[1])[run_end_physical_index(*back.columns[0], 2)], 8);

  // Rows 1 and 2 cut into both runs, and the writer answers with an error instead of writing run
  // ends that do not fit the slice.
  auto sliced = write_stream(slice(make_batch({{"r", ree}}), 1, 2));
  ASSERT_FALSE(sliced.ok());
  EXPECT_EQ(sliced.error().message, "a sliced run-end encoded array cannot be written");
  RecordBatch orphan = make_batch({{"d", dictionary_array({0}, utf8_array({"x"}))}});
  // A copy is needed to take the dictionary away, since the shared array is const. Its type still
  // says dictionary, and that mismatch is what the writer must refuse.
  auto copy = std::make_shared<ArrayData>(*orphan.columns[0]);
  copy->dictionary = nullptr;
  orphan.columns[0] = copy;
  auto refused = write_stream(orphan);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "dictionary array without a dictionary");
}

// Views have an offset and a size each and may come in any order or overlap: here they cover 3 to
// 5, 0 to 3, nothing, and 4 to 5. The offsets therefore stay as they are when the batch is sliced,
// and the last view still finds value 14 at child position 4.
TEST(ArrowWriter, ListViewsKeepTheirChildWhole) {
  auto child = fixed_array<int64_t>(make_type(TypeId::Int64), {10, 11, 12, 13, 14});
  auto views = std::make_shared<ArrayData>();
  views->type = list_type(TypeId::ListView, make_field("item", child->type));
  views->length = 4;
  const int32_t offsets[] = {3, 0, 1, 4};
  const int32_t sizes[] = {2, 3, 0, 1};
  views->buffers = {Buffer(), bytes_of(offsets, sizeof offsets), bytes_of(sizes, sizeof sizes)};
  views->children = {child};
  RecordBatch back = read_back(slice(make_batch({{"v", views}}), 1, 3));
  ASSERT_EQ(back.num_rows, 3);
  const ArrayData& v = *back.columns[0];
  EXPECT_EQ(list_range(v, 0), (std::pair<int64_t, int64_t>{0, 3}));
  EXPECT_EQ(list_range(v, 2), (std::pair<int64_t, int64_t>{4, 5}));
  EXPECT_EQ(values<int64_t>(*v.children[0])[4], 14);

  BatchParts parts = take_apart(messages_of(make_batch({{"v", views}}))[1]);
  // Buffer 2 holds the sizes, after the validity and the offsets.
  parts.buffer_as<int32_t>(2)[0] = 3;  // 3 + 3 runs past the 5 child values
  auto items = decode_all({messages_of(make_batch({{"v", views}}))[0], put_together(parts)});
  ASSERT_TRUE(!items[0].ok());
  EXPECT_NE(error_of(items[0]).find("list view 0 lies outside its child"), std::string::npos) << error_of(items[0]);
}

// Covers the edges of the format: 0x0001 is the smallest subnormal, 2^-24, 0x03ff the largest one,
// 1023 times that, and 0x7bff the largest finite value. Each half has an exact float, so plain
// equality is right.
TEST(ArrowAccess, HalfFloatsWidenExactly) {
  struct Case {
    uint16_t half;
    float value;
  };
  for (const Case& c : {Case{0x3c00, 1.0f}, Case{0xc000, -2.0f}, Case{0x0001, 5.9604644775390625e-8f},
                        Case{0x03ff, 6.097555160522461e-5f}, Case{0x7bff, 65504.0f}, Case{0x8000, -0.0f},
                        Case{0x3555, 0.333251953125f}}) {
    EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
  }
  // -0.0f equals 0.0f, so the table above cannot show a lost sign. NaN needs its own check too, as
  // it equals nothing.
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));
  EXPECT_EQ(half_to_float(0x7c00), INFINITY);
  EXPECT_EQ(half_to_float(0xfc00), -INFINITY);
  EXPECT_TRUE(std::isnan(half_to_float(0x7e00)));
}

// Each value is two 64-bit words, low word first: {0, 1} is 2^64 and {-1, -1} is -1. The type's
// scale is not applied, so the first value is 12345, not 123.45.
TEST(ArrowAccess, Decimal128IsTheUnscaledInteger) {
  const int64_t words[] = {12345, 0, -1, -1, 0, 1};
  auto a = fixed_array<int64_t>(decimal_type(TypeId::Decimal128, 10, 2), {words, words + 6});
  // Six words were passed in, but they make three 16-byte values.
  const_cast<ArrayData&>(*a).length = 3;
  EXPECT_EQ(decimal128_value(*a, 0), 12345);
  EXPECT_EQ(decimal128_value(*a, 1), -1);
  EXPECT_EQ(decimal128_value(*a, 2), static_cast<__int128>(1) << 64);
}

}  // namespace
}  // namespace ombrix::arrow::testing
