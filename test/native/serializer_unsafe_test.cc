/*
 * Converts small hand-built columns with convert_unsafe_batch and compares the results as rendered
 * text. Single-column cases go through convert_one, which wraps the array in a batch, converts it
 * and renders its rows; tests of key order or failure call convert_batch and inspect the result
 * itself. In the rendered text i: and u: mark signed and unsigned integers, n: marks
 * floating-point numbers, and strings stand in quotes, so an expected value pins down the kind as
 * well as the amount.
 */
#include <gtest/gtest.h>

#include "serializer/convert/unsafe_columns.h"
#include "serializer_fixtures.h"

namespace ombrix {
namespace {

using namespace fixtures;
using arrow::TimeUnit;
using Strings = std::vector<std::string>;

base::Result<convert::ConvertedBatch, base::Failure> convert_batch(
    std::vector<std::pair<std::string, ArrayPtr>> columns) {
  return convert::convert_unsafe_batch(*batch_of(std::move(columns)));
}

// A failed conversion comes back as a one-element list holding its message, so the caller's
// comparison fails and prints the reason instead of reading a value that is not there.
Strings convert_one(const ArrayPtr& array) {
  auto converted = convert_batch({{"c", array}});
  if (!converted.ok()) return {"failed: " + converted.error().message};
  return render_all(converted.value().columns.at(0));
}

// The integers sit where a detour would show: 9007199254740993 is 2^53 + 1, which a double cannot
// hold, and 18446744073709551615 is 2^64 - 1, which would read as -1 if taken as signed. The half
// float 0x3c00 has a zero fraction and an exponent equal to its bias, hence 1.
TEST(UnsafeSerializer, ConvertsEachColumnType) {
  auto i32 = arrow::make_type(TypeId::Int32);
  struct Case {
    const char* name;
    ArrayPtr array;
    Strings expected;
  } cases[] = {
      {"int64 stays exact",
       fixed<int64_t>(arrow::make_type(TypeId::Int64), {9007199254740993LL, -1, std::nullopt}),
       {"i:9007199254740993", "i:-1", "null"}},
      {"int8 sign-extends", fixed<int8_t>(arrow::make_type(TypeId::Int8), {-128}), {"i:-128"}},
      {"uint64 stays exact",
       fixed<uint64_t>(arrow::make_type(TypeId::UInt64), {18446744073709551615ULL}),
       {"u:18446744073709551615"}},
      {"date32 is an integer", fixed<int32_t>(arrow::make_type(TypeId::Date32), {19700}), {"i:19700"}},
      {"date64 is an integer",
       fixed<int64_t>(arrow::make_type(TypeId::Date64), {1700000000000LL}),
       {"i:1700000000000"}},
      {"timestamp keeps the count",
       fixed<int64_t>(arrow::timestamp_type(TimeUnit::Nanosecond, "UTC"), {1700000000000000000LL}),
       {"i:1700000000000000000"}},
      {"time32 keeps the count", fixed<int32_t>(arrow::time_type(TypeId::Time32, TimeUnit::Second), {-7}), {"i:-7"}},
      {"float16 widened", fixed<uint16_t>(arrow::make_type(TypeId::Float16), {0x3c00}), {"n:1"}},
      {"float32", fixed<float>(arrow::make_type(TypeId::Float32), {0.5f}), {"n:0.5"}},
      {"boolean", booleans({false, std::nullopt}), {"false", "null"}},
      {"null type", make(arrow::make_type(TypeId::Null), 1, 1, {}), {"null"}},
      {"large utf8", texts<int64_t>({"x", std::nullopt}), {"\"x\"", "null"}},
      {"utf8 view", text_views({"short", "longer than twelve"}), {"\"short\"", "\"longer than twelve\""}},
      {"dictionary with text values",
       dictionary_of(texts({"a", "b"}), {1, std::nullopt, 0}),
       {"\"b\"", "null", "\"a\""}},
      {"list of int32",
       list_of<int32_t>(fixed<int32_t>(i32, {1, std::nullopt}), {std::pair{0, 2}, std::nullopt}),
       {"[i:1,null]", "null"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_one(c.array), c.expected);
  }
}

// A positive scale counts the digits after the point, padded with zeros: 5 at scale 2 gives 0.05.
// A negative scale appends zeros instead, so 123 at scale -2 gives 12300, while zero stays a
// single 0. The 2^100 cases need more than 64 bits.
TEST(UnsafeSerializer, PlacesTheDecimalPointByTheScale) {
  struct Case {
    int32_t scale;
    __int128 value;
    const char* expected;
  } cases[] = {
      {2, 12345, "\"123.45\""},
      {2, -12345, "\"-123.45\""},
      {2, 5, "\"0.05\""},
      {2, -5, "\"-0.05\""},
      {3, 0, "\"0.000\""},
      {0, -42, "\"-42\""},
      {-2, 123, "\"12300\""},
      {-2, 0, "\"0\""},
      {0, (__int128)1 << 100, "\"1267650600228229401496703205376\""},
      {0, -((__int128)1 << 100), "\"-1267650600228229401496703205376\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto array = fixed<__int128>(arrow::decimal_type(TypeId::Decimal128, 38, c.scale), {c.value});
    EXPECT_EQ(convert_one(array), Strings{c.expected});
  }
}

TEST(UnsafeSerializer, Decimal256GivesItsFullValue) {
  // -(2^192): two's complement words, least significant first.
  std::vector<uint64_t> words = {0, 0, 0, ~0ULL};
  // Scale 4 puts the last four digits of 2^192 after the point.
  auto type = arrow::decimal_type(TypeId::Decimal256, 76, 4);
  auto array = make(type, 1, 0, {Buffer(), buffer_of(words)});
  EXPECT_EQ(convert_one(array), Strings{"\"-627710173538668076383578942320766641610235544446403451.2896\""});
}

TEST(UnsafeSerializer, ListViewsAndRunEndEncodedColumnsGiveTheirValues) {
  auto i32 = arrow::make_type(TypeId::Int32);
  // List views may address their child out of order.
  auto child = fixed<int32_t>(i32, {1, 2, 3, 4});
  // Row 0 starts at child 2 with size 2 and gives 3 and 4; row 1 starts at child 0 with size 1 and
  // gives 1; row 2 is null by its validity bit.
  std::vector<int32_t> offsets = {2, 0, 0}, sizes = {2, 1, 0};
  int64_t nulls = 0;
  // Must come before make, which is passed the null count written here.
  Buffer bits = validity({true, true, false}, &nulls);
  auto view = make(arrow::list_type(TypeId::ListView, arrow::make_field("item", i32)), 3, nulls,
                   {bits, buffer_of(offsets), buffer_of(sizes)}, {child});
  EXPECT_EQ(convert_one(view), (Strings{"[i:3,i:4]", "[i:1]", "null"}));

  // Run ends are cumulative and exclusive: the first run covers rows 0 and 1, the second row 2.
  auto run_ends = fixed<int32_t>(i32, {2, 3});
  auto values = texts({"a", std::nullopt});
  auto type = std::make_shared<arrow::DataType>();
  type->id = TypeId::RunEndEncoded;
  type->children = {arrow::make_field("run_ends", i32, false), arrow::make_field("values", values->type)};
  // The null count is 0 and there is no validity buffer, although row 2 reads as null: the null
  // lives in the values child.
  auto encoded = make(type, 3, 0, {}, {run_ends, values});
  EXPECT_EQ(convert_one(encoded), (Strings{"\"a\"", "\"a\"", "null"}));
}

// Of the two fields named b the later one wins, so row 0 shows p and not 1. Row 1 is null through
// the struct's own validity, whatever its children hold.
TEST(UnsafeSerializer, StructsBecomeObjectsWithSortedKeys) {
  auto i32 = arrow::make_type(TypeId::Int32);
  auto s = struct_of({{"b", fixed<int32_t>(i32, {1, 2})}, {"a", texts({"x", "y"})}, {"b", texts({"p", "q"})}},
                     {true, false});
  EXPECT_EQ(convert_one(s), (Strings{"{a:\"x\",b:\"p\"}", "null"}));
}

// Bytes compare as unsigned: Z is 0x5a, a is 0x61, and the two-byte name starting with 0xc3 comes
// last, where a signed comparison would put it first.
TEST(UnsafeSerializer, RowKeysAreSortedByByteOrderAndTheLaterColumnWins) {
  auto i32 = arrow::make_type(TypeId::Int32);
  auto converted = convert_batch({{"b", fixed<int32_t>(i32, {1})},
                                  {"a", fixed<int32_t>(i32, {2})},
                                  {"\xc3\xa9", fixed<int32_t>(i32, {3})},
                                  {"Z", fixed<int32_t>(i32, {4})},
                                  {"a", fixed<int32_t>(i32, {5})}});
  ASSERT_TRUE(converted.ok());
  auto& batch = converted.value();
  EXPECT_EQ(batch.shape->names, (Strings{"Z", "a", "b", "\xc3\xa9"}));
  // Columns follow the order of the sorted names, so index 1 is a, and its value comes from the
  // fifth input column, not the second.
  EXPECT_EQ(render(batch.columns[1], 0), "i:5");
}

// One unsupported column fails the whole batch, even when a later column of the same name would
// replace it. For a nested type the message names the top-level column but the inner type: the
// list l is reported as Binary.
TEST(UnsafeSerializer, BinaryColumnsFailTheBatch) {
  // Binary and text share one buffer layout, so the buffers of a text array serve here under
  // another type.
  auto binary = make(arrow::make_type(TypeId::Binary), 1, 0, texts({"x"})->buffers);
  auto i32 = arrow::make_type(TypeId::Int32);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, ArrayPtr>> columns;
    const char* expected;
  } cases[] = {
      {"binary column",
       {{"ok", fixed<int32_t>(i32, {1})}, {"blob", binary}},
       "Unsafe serializer cannot convert column `blob` of type Binary"},
      {"hidden by a later column of the same name",
       {{"x", binary}, {"x", fixed<int32_t>(i32, {1})}},
       "Unsafe serializer cannot convert column `x` of type Binary"},
      {"inside a list",
       {{"l", list_of<int32_t>(binary, {std::pair{0, 1}})}},
       "Unsafe serializer cannot convert column `l` of type Binary"},
      {"fixed size binary",
       {{"f", make(arrow::fixed_size_binary_type(1), 1, 0, {Buffer(), texts({"x"})->buffers[2]})}},
       "Unsafe serializer cannot convert column `f` of type FixedSizeBinary"},
      {"interval",
       {{"span", fixed<int32_t>(arrow::make_type(TypeId::Interval), {1})}},
       "Unsafe serializer cannot convert column `span` of type Interval"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = convert_batch(c.columns);
    ASSERT_FALSE(converted.ok());
    EXPECT_EQ(converted.error().message, c.expected);
  }
  // Nothing is read from a batch without rows.
  auto empty = make(arrow::make_type(TypeId::Binary), 0, 0, texts({})->buffers);
  // The same column type that fails above passes here because the batch has no rows.
  auto converted = convert_batch({{"blob", empty}});
  ASSERT_TRUE(converted.ok());
  EXPECT_EQ(converted.value().rows, 0u);
}

}  // namespace
}  // namespace ombrix
