/*
 * Pins what convert_library_batch makes of Arrow columns. Arrays built by the fixtures are put
 * into a batch and converted, and the resulting columns are rendered as marked text, which is
 * compared row by row. The tables cover the type rules for columns and list elements. The later
 * tests cover dictionaries, shared text entries, slices, batches converted together, repeated
 * column names and empty batches, looking at the converted columns directly where the rendered
 * text would not show the difference.
 */
#include <gtest/gtest.h>

#include "serializer/convert/library_columns.h"
#include "serializer_fixtures.h"

namespace ombrix {
namespace {

using namespace fixtures;
using arrow::TimeUnit;
using Strings = std::vector<std::string>;

// Includes the quotes that render() puts around constants and texts.
constexpr char kUnsupported[] = "\"<unsupported type>\"";

// Wraps the array in a batch with one column and renders that column, so expected values are in
// render()'s notation.
Strings convert_one(const ArrayPtr& array) {
  auto converted = convert::convert_library_batch(*batch_of({{"c", array}}));
  return render_all(converted.columns.at(0));
}

TEST(LibrarySerializer, ConvertsEachColumnType) {
  auto i32 = arrow::make_type(TypeId::Int32);
  // Some rows need working out. 9007199254740993 is 2^53 + 1, which no double holds, so it becomes
  // 9007199254740992. The float16 bits 0x3e00 are 1.5 and 0xc000 are -2. Times, timestamps and
  // durations become the raw count with a unit suffix, where \xc2\xb5 is the UTF-8 micro sign. The
  // binary row borrows the buffers of a text array, since both types use int32 offsets. In an
  // unsupported column even the null rows give the unsupported text.
  struct Case {
    const char* name;
    ArrayPtr array;
    Strings expected;
  } cases[] = {
      {"int32 with null", fixed<int32_t>(i32, {1, std::nullopt, -3}), {"n:1", "null", "n:-3"}},
      {"int64 to the nearest number",
       fixed<int64_t>(arrow::make_type(TypeId::Int64), {9007199254740993LL}),
       {"n:9007199254740992"}},
      {"uint64 as BigInt",
       fixed<uint64_t>(arrow::make_type(TypeId::UInt64), {18446744073709551615ULL, 1}),
       {"big:18446744073709551615", "big:1"}},
      {"uint8", fixed<uint8_t>(arrow::make_type(TypeId::UInt8), {255}), {"n:255"}},
      {"float16 widened", fixed<uint16_t>(arrow::make_type(TypeId::Float16), {0x3e00, 0xc000}), {"n:1.5", "n:-2"}},
      {"float64", fixed<double>(arrow::make_type(TypeId::Float64), {0.25}), {"n:0.25"}},
      {"date32", fixed<int32_t>(arrow::make_type(TypeId::Date32), {19700}), {"n:19700"}},
      {"date64", fixed<int64_t>(arrow::make_type(TypeId::Date64), {1700000000000LL}), {"n:1700000000000"}},
      {"boolean", booleans({true, std::nullopt, false}), {"true", "null", "false"}},
      {"null type", make(arrow::make_type(TypeId::Null), 2, 2, {}), {"null", "null"}},
      {"timestamp ns with zone",
       fixed<int64_t>(arrow::timestamp_type(TimeUnit::Nanosecond, "UTC"), {1700000000000000000LL, std::nullopt}),
       {"\"1700000000000000000_ns\"", "null"}},
      {"timestamp s", fixed<int64_t>(arrow::timestamp_type(TimeUnit::Second), {-1}), {"\"-1_s\""}},
      {"duration us", fixed<int64_t>(arrow::duration_type(TimeUnit::Microsecond), {-5}), {"\"-5_\xc2\xb5s\""}},
      {"time32 ms", fixed<int32_t>(arrow::time_type(TypeId::Time32, TimeUnit::Millisecond), {1000}), {"\"1000_ms\""}},
      {"time32 us is unsupported, nulls included",
       fixed<int32_t>(arrow::time_type(TypeId::Time32, TimeUnit::Microsecond), {1, std::nullopt}),
       {kUnsupported, kUnsupported}},
      {"time64 ns", fixed<int64_t>(arrow::time_type(TypeId::Time64, TimeUnit::Nanosecond), {5}), {"\"5_ns\""}},
      {"time64 s is unsupported",
       fixed<int64_t>(arrow::time_type(TypeId::Time64, TimeUnit::Second), {5}),
       {kUnsupported}},
      {"utf8", texts({"a\xc3\xa9", std::nullopt, ""}), {"\"a\xc3\xa9\"", "null", "\"\""}},
      {"large utf8", texts<int64_t>({"a\xc3\xa9", std::nullopt, ""}), {"\"a\xc3\xa9\"", "null", "\"\""}},
      {"utf8 view inline and out of line",
       text_views({"twelve bytes", "thirteen byte", std::nullopt, "a much longer value"}),
       {"\"twelve bytes\"", "\"thirteen byte\"", "null", "\"a much longer value\""}},
      {"binary is unsupported, nulls included",
       make(arrow::make_type(TypeId::Binary), 2, 1, texts({"x", std::nullopt})->buffers),
       {kUnsupported, kUnsupported}},
      {"decimal is unsupported",
       fixed<__int128>(arrow::decimal_type(TypeId::Decimal128, 10, 2), {12345}),
       {kUnsupported}},
      {"struct is unsupported", struct_of({{"a", fixed<int32_t>(i32, {1})}}, {true}), {kUnsupported}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_one(c.array), c.expected);
  }
}

TEST(LibrarySerializer, ConvertsListsByTheChildTypeTable) {
  auto i32 = arrow::make_type(TypeId::Int32);
  auto i8 = arrow::make_type(TypeId::Int8);
  using R = std::pair<int32_t, int32_t>;
  using LR = std::pair<int64_t, int64_t>;
  // Element types have rules of their own: int32 and text convert, while int8 and inner lists give
  // the unsupported text. Unlike in an unsupported column, a null element stays null here. A null
  // list and an empty one must also stay apart, as "null" and "[]".
  struct Case {
    const char* name;
    ArrayPtr array;
    Strings expected;
  } cases[] = {
      {"int32 list with null element and null list",
       list_of<int32_t>(fixed<int32_t>(i32, {1, std::nullopt, 3}), {R{0, 2}, std::nullopt, R{2, 3}, R{3, 3}}),
       {"[n:1,null]", "null", "[n:3]", "[]"}},
      {"large list like list",
       list_of<int64_t>(fixed<int32_t>(i32, {1, std::nullopt, 3}), {LR{0, 2}, std::nullopt, LR{2, 3}, LR{3, 3}}),
       {"[n:1,null]", "null", "[n:3]", "[]"}},
      {"int8 elements are unsupported, null elements stay null",
       list_of<int32_t>(fixed<int8_t>(i8, {1, std::nullopt}), {R{0, 2}}),
       {"[\"<unsupported type>\",null]"}},
      {"text elements", list_of<int32_t>(texts({"a", "b"}), {R{0, 2}}), {"[\"a\",\"b\"]"}},
      {"nested lists are unsupported",
       list_of<int32_t>(list_of<int32_t>(fixed<int32_t>(i32, {1}), {R{0, 1}}), {R{0, 1}}),
       {"[\"<unsupported type>\"]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convert_one(c.array), c.expected);
  }
}

TEST(LibrarySerializer, FixedSizeListAddressesItsSliceOfTheChild) {
  auto child = fixed<int64_t>(arrow::make_type(TypeId::Int64), {1, 2, 3, 4, 5, 6});
  // This type has no offsets: row i starts at child element i * 2. The null row 1 still occupies
  // elements 3 and 4, so row 2 starts at index 4 and gives 5 and 6. Skipping the space of null
  // rows would give 3 and 4 instead.
  auto type = arrow::fixed_size_list_type(arrow::make_field("item", child->type), 2);
  int64_t nulls = 0;
  Buffer bits = validity({true, false, true}, &nulls);
  EXPECT_EQ(convert_one(make(type, 3, nulls, {bits}, {child})), (Strings{"[n:1,n:2]", "null", "[n:5,n:6]"}));
}

TEST(LibrarySerializer, DictionaryGivesTheSelectedValues) {
  auto values = texts({"eu", "us"});
  EXPECT_EQ(convert_one(dictionary_of(values, {1, std::nullopt, 0, 1})),
            (Strings{"\"us\"", "null", "\"eu\"", "\"us\""}));
  // Both keys are valid here, but key 1 selects a null value, so the row must be null all the
  // same.
  auto numbers = fixed<int64_t>(arrow::make_type(TypeId::Int64), {7, std::nullopt});
  EXPECT_EQ(convert_one(dictionary_of(numbers, {0, 1})), (Strings{"n:7", "null"}));
  // Values of a type the Library cannot convert: null keys still give null.
  auto times = fixed<int32_t>(arrow::time_type(TypeId::Time32, TimeUnit::Microsecond), {1});
  // A plain column of this type gives the unsupported text for its nulls too; through a
  // dictionary, a null key wins.
  EXPECT_EQ(convert_one(dictionary_of(times, {0, std::nullopt})), (Strings{kUnsupported, "null"}));
}

TEST(LibrarySerializer, TextDictionariesKeepOneEntryPerKeyUsed) {
  auto values = texts({"eu", std::nullopt, "us", "ap"});
  // The keys select "us", the null value, "us", a null key, "eu" and "us". Nothing selects "ap",
  // and neither kind of null needs an entry, so two entries remain.
  auto converted =
      convert::convert_library_batch(*batch_of({{"c", dictionary_of(values, {2, 1, 2, std::nullopt, 0, 2})}}));
  const auto& column = converted.columns.at(0);
  EXPECT_EQ(render_all(column), (Strings{"\"us\"", "null", "\"us\"", "null", "\"eu\"", "\"us\""}));
  EXPECT_EQ(column.entry_count(), 2u);  // "us" and "eu"
}

TEST(LibrarySerializer, BatchesConvertedTogetherKeepEachTheirDictionary) {
  // The two dictionaries use the same keys for different texts: key 1 is "b" in the first batch
  // and "y" in the second. Joining the keys without regard to their batch would give wrong texts
  // for one of them.
  auto first = batch_of({{"c", dictionary_of(texts({"a", "b"}), {1, 0})}});
  auto second = batch_of({{"c", dictionary_of(texts({"x", "y"}), {1, 1})}});
  auto converted = convert::convert_library_batch(convert::BatchGroup{first, second});
  EXPECT_EQ(converted.rows, 4u);
  EXPECT_EQ(render_all(converted.columns.at(0)), (Strings{"\"b\"", "\"a\"", "\"y\"", "\"y\""}));
}

TEST(LibrarySerializer, RepeatedTextSharesOneEntryPerValue) {
  std::vector<Opt<std::string>> rows;
  // Rows 3, 10, 17 and so on are null, and the others cycle through "v0" to "v4". That leaves 5
  // distinct texts however many rows there are, and the nulls fall on different texts as the two
  // cycles shift.
  for (int i = 0; i < 200; ++i)
    rows.push_back(i % 7 == 3 ? Opt<std::string>() : Opt<std::string>("v" + std::to_string(i % 5)));
  auto converted = convert::convert_library_batch(*batch_of({{"c", texts(rows)}}));
  const auto& column = converted.columns.at(0);
  // The rendered rows would look the same without sharing, so the entry count is checked as well.
  EXPECT_EQ(column.entry_count(), 5u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(render(column, i), i % 7 == 3 ? "null" : "\"v" + std::to_string(i % 5) + "\"") << i;
  }
}

TEST(LibrarySerializer, SlicedColumnsConvertFromTheirOffset) {
  auto whole = texts({"a", std::nullopt, "c", "d"});
  // The slice starts at row 1 and has 2 rows. Ignoring the offset in the values would bring back
  // "a", and ignoring it in the bitmap would put the null in the wrong row.
  EXPECT_EQ(convert_one(arrow::slice(whole, 1, 2)), (Strings{"null", "\"c\""}));
}

TEST(LibrarySerializer, TheLaterOfTwoSameNamedColumnsWins) {
  auto i32 = arrow::make_type(TypeId::Int32);
  // The two "x" columns differ in type as well as values, so mixing them up would show.
  auto batch = batch_of({{"x", fixed<int32_t>(i32, {1, 2})}, {"y", texts({"a", "b"})}, {"x", texts({"p", "q"})}});
  auto converted = convert::convert_library_batch(*batch);
  // The winner takes the place of the first "x", ahead of "y". This is an ASSERT because the next
  // check indexes the columns and relies on that layout.
  ASSERT_EQ(converted.shape->names, (Strings{"x", "y"}));
  EXPECT_EQ(render_all(converted.columns[0]), (Strings{"\"p\"", "\"q\""}));
  EXPECT_EQ(converted.rows, 2u);
}

TEST(LibrarySerializer, ABatchWithoutRowsHasNoRows) {
  // The column has no values but still has its single starting offset of 0. It must appear in the
  // result with length 0 rather than be dropped, or at(0) would throw.
  auto batch = batch_of({{"x", texts({})}});
  auto converted = convert::convert_library_batch(*batch);
  EXPECT_EQ(converted.rows, 0u);
  EXPECT_EQ(converted.columns.at(0).length, 0u);
}

}  // namespace
}  // namespace ombrix
