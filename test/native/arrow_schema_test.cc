// Schemas: every type survives a write and a read; every malformed type is refused with
// its own message, word for word.
#include <gtest/gtest.h>

#include "arrow/schema_codec.h"
#include "arrow_test_util.h"

namespace ombrix::arrow::testing {
namespace {

using Builder = flatbuffers::FlatBufferBuilder;
using FieldRef = flatbuffers::Offset<fb::Field>;

// Wraps a finished schema in a message for StreamDecoder::push. A schema has no body, so callers
// pass an empty Buffer beside it.
Buffer schema_message(Builder& b, flatbuffers::Offset<fb::Schema> schema) {
  return finish_message(b, fb::MetadataVersion::V5, fb::MessageHeader::Schema, schema.Union(), 0);
}

// For types whose parameters are set directly on the DataType. The setter is a plain function
// pointer, so the lambdas passed in cannot capture; children therefore come as a separate
// argument.
TypePtr with(TypeId id, void (*set)(DataType&), std::vector<FieldPtr> children = {}) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  set(*t);
  t->children = std::move(children);
  return t;
}

// Gathers one or more types per type id, gives each its own column, and compares the columns by
// position after a write and a read through the decoder. A new type with parameters needs an entry
// of its own in the list.
TEST(ArrowSchema, EveryTypeSurvivesAWriteAndARead) {
  const TypePtr int32 = make_type(TypeId::Int32);
  const TypePtr utf8 = make_type(TypeId::Utf8);
  auto item = [&] { return make_field("item", int32); };
  std::vector<TypePtr> types;
  // Walks the ids by number, so it relies on them running without gaps from 0 to LargeListView. An
  // id numbered after that bound would not be reached here.
  for (int id = 0; id <= static_cast<int>(TypeId::LargeListView); ++id) {
    const auto t = static_cast<TypeId>(id);
    // The range tests depend on the order of TypeId: an id placed between Time32 and Duration, or
    // between Decimal32 and Decimal256, is skipped here and is covered only if it is added below.
    if (t == TypeId::Interval || t == TypeId::FixedSizeList || (t >= TypeId::Time32 && t <= TypeId::Duration) ||
        (t >= TypeId::Decimal32 && t <= TypeId::Decimal256) || t == TypeId::FixedSizeBinary) {
      continue;  // have parameters: made below
    }
    // Ids from List upwards are built as lists with one item field, so a type of another kind must
    // not be numbered among them.
    types.push_back(t >= TypeId::List ? list_type(t, item()) : make_type(t));
  }
  for (TimeUnit unit : {TimeUnit::Second, TimeUnit::Millisecond, TimeUnit::Microsecond, TimeUnit::Nanosecond}) {
    // Arrow stores seconds and milliseconds in 32 bits and the finer units in 64, so the unit
    // picks the type. The comparison needs TimeUnit to run from coarse to fine.
    types.push_back(time_type(unit <= TimeUnit::Millisecond ? TypeId::Time32 : TypeId::Time64, unit));
    types.push_back(duration_type(unit));
    // One timestamp has no time zone and the others have one, so both forms make the trip.
    types.push_back(timestamp_type(unit, unit == TimeUnit::Second ? "" : "Europe/Oslo"));
  }
  types.push_back(with(TypeId::Interval, [](DataType& t) { t.interval_unit = IntervalUnit::YearMonth; }));
  types.push_back(with(TypeId::Interval, [](DataType& t) { t.interval_unit = IntervalUnit::DayTime; }));
  types.push_back(with(TypeId::Interval, [](DataType& t) { t.interval_unit = IntervalUnit::MonthDayNano; }));
  // The precisions 9, 18, 38 and 76 are the most digits each width can hold. The scales include a
  // negative one, which must keep its sign.
  types.push_back(decimal_type(TypeId::Decimal32, 9, 2));
  types.push_back(decimal_type(TypeId::Decimal64, 18, -3));
  types.push_back(decimal_type(TypeId::Decimal128, 38, 10));
  types.push_back(decimal_type(TypeId::Decimal256, 76, 0));
  types.push_back(fixed_size_binary_type(5));
  types.push_back(fixed_size_list_type(item(), 3));
  // The first member is not nullable, so the flag is tested below the top level as well.
  types.push_back(struct_type({make_field("a", int32, false), make_field("b", utf8)}));
  const auto entries = struct_type({make_field("key", utf8, false), make_field("value", int32)});
  // A map has a single child, a struct of key and value, and its keys may not be null. Setting
  // keys_sorted shows whether the flag is carried over.
  types.push_back(with(TypeId::Map, [](DataType& t) { t.keys_sorted = true; }, {make_field("entries", entries)}));
  const std::vector<FieldPtr> members{make_field("i", int32), make_field("s", utf8)};
  types.push_back(with(
      TypeId::Union,
      [](DataType& t) {
        t.union_mode = UnionMode::Dense;
        // The codes differ from the member positions 0 and 1, so a reader that numbered the
        // members itself would be caught.
        t.type_codes = {3, 7};
      },
      members));
  types.push_back(with(
      TypeId::Union,
      [](DataType& t) {
        // Here the codes equal the positions, and the mode stays at the default of DataType.
        t.type_codes = {0, 1};
      },
      members));
  types.push_back(with(TypeId::RunEndEncoded, [](DataType&) {},
                       {make_field("run_ends", make_type(TypeId::Int16), false), make_field("values", utf8)}));
  // Ids in the order the writer numbers them: depth first.
  types.push_back(dictionary_type(make_type(TypeId::Int8), utf8, 0, true));
  // This dictionary sits inside a list and still takes the next id after the one above. A
  // dictionary type added earlier in the list would take id 0, and both ids here would have to
  // move up.
  types.push_back(list_type(TypeId::List, make_field("item", dictionary_type(make_type(TypeId::UInt16), utf8, 1))));

  auto schema = std::make_shared<Schema>();
  for (size_t i = 0; i < types.size(); ++i) schema->fields.push_back(make_field("c" + std::to_string(i), types[i]));
  // Fields are held as pointers to const, so the cast is needed to edit one. This field was made
  // in the loop just above for column 0 alone, so no other column changes with it.
  auto& custom = const_cast<Field&>(*schema->fields[0]);
  custom.nullable = false;
  // One value lies outside ASCII, and one pair has both key and value empty; neither may be
  // altered or dropped.
  custom.metadata = {{"unit", "°C"}, {"", ""}};
  schema->metadata = {{"origin", "test"}};
  Builder b;
  // A named decoder, unlike the temporaries in the refusal test, because its schema is read after
  // the push.
  StreamDecoder decoder;
  auto pushed = decoder.push(schema_message(b, write_schema(b, *schema)), Buffer());
  ASSERT_TRUE(pushed.ok()) << pushed.error().message;
  const Schema& back = *decoder.schema();
  EXPECT_EQ(back.metadata, schema->metadata);
  // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
  ASSERT_EQ(back.fields.size(), schema->fields.size());
  for (size_t i = 0; i < types.size(); ++i) {
    const Field& want = *schema->fields[i];
    const Field& got = *back.fields[i];
    SCOPED_TRACE(want.type->to_string());
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.nullable, want.nullable);
    EXPECT_EQ(got.metadata, want.metadata);
    // The type read back is a different object, so equals is used rather than a comparison of
    // pointers.
    EXPECT_TRUE(got.type->equals(*want.type)) << got.type->to_string();
  }
}

// The text form of types appears in messages; units keep Arrow's ASCII names there.
TEST(ArrowSchema, TextFormsUseArrowNames) {
  const std::pair<TypePtr, const char*> cases[] = {
      {time_type(TypeId::Time32, TimeUnit::Millisecond), "time32[ms]"},
      {time_type(TypeId::Time64, TimeUnit::Microsecond), "time64[us]"},
      {duration_type(TimeUnit::Second), "duration[s]"},
      {timestamp_type(TimeUnit::Nanosecond, "UTC"), "timestamp[ns, tz=UTC]"},
      {decimal_type(TypeId::Decimal128, 38, 10), "decimal128(38, 10)"},
      {dictionary_type(make_type(TypeId::Int8), make_type(TypeId::Utf8)), "dictionary<values=string, indices=int8>"},
      {fixed_size_list_type(make_field("item", make_type(TypeId::Float16)), 3), "fixed_size_list<item: halffloat>[3]"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(type->to_string(), text);
  // The symbol spelling uses the micro sign, the two UTF-8 bytes C2 B5, where the ASCII form above
  // writes "us". Spelled as escapes, the expected text does not depend on how the source is
  // encoded.
  EXPECT_STREQ(time_unit_suffix(TimeUnit::Microsecond, UnitSpelling::Symbol), "\xc2\xb5s");
}

// A field named "f" of the type, with the children and the dictionary encoding.
FieldRef field_of(Builder& b, fb::Type type, flatbuffers::Offset<void> params, std::vector<FieldRef> children = {},
                  flatbuffers::Offset<fb::DictionaryEncoding> dictionary = 0, const char* name = "f") {
  // FlatBuffers cannot build a string or a vector while a table is open, so the name and the
  // children are finished before CreateField starts its table. The parameters and the dictionary
  // encoding arrive as finished offsets for the same reason.
  auto name_ref = b.CreateString(name);
  auto children_ref = b.CreateVector(children);
  return fb::CreateField(b, name_ref, true, type, params, dictionary, children_ref);
}

// The width is not checked here, so cases can ask for one that the decoder must refuse, such as 7.
FieldRef int_field(Builder& b, int bits = 32, const char* name = "i") {
  return field_of(b, fb::Type::Int, fb::CreateInt(b, bits, true).Union(), {}, 0, name);
}

FieldRef utf8_field(Builder& b, const char* name = "s") {
  return field_of(b, fb::Type::Utf8, fb::CreateUtf8(b).Union(), {}, 0, name);
}

// Neither the mode nor the number of ids is checked against the members, which lets the cases
// below make unions that do not hold together.
FieldRef union_of(Builder& b, fb::UnionMode mode, size_t members, std::vector<int32_t> ids) {
  std::vector<FieldRef> children;
  for (size_t i = 0; i < members; ++i) children.push_back(int_field(b));
  // An empty list leaves the ids out of the table instead of writing an empty vector, so {} means
  // that no ids were sent.
  auto ids_ref = ids.empty() ? 0 : b.CreateVector(ids);
  return field_of(b, fb::Type::Union, fb::CreateUnion(b, mode, ids_ref).Union(), children);
}

// Each case builds one field, puts it alone in a schema and expects the decoder to refuse it.
// Apart from the fault under test a field should be well formed, or another check may answer first
// with a different message.
TEST(ArrowSchema, RefusedSchemas) {
  struct Case {
    const char* name;
    // Takes the builder that will also hold the message, because an offset has meaning only within
    // the builder that made it.
    FieldRef (*field)(Builder&);
    const char* error;  // after "cannot decode schema: "
  };
  // The texts are compared whole. Most name the field at fault, but those about integer widths,
  // unknown time units and repeated dictionary ids do not, so a change to the shared wording
  // touches only some cases.
  const Case cases[] = {
      {"no type", [](Builder& b) { return fb::CreateField(b, b.CreateString("x")); }, "missing type in field \"x\""},
      {"int without parameters", [](Builder& b) { return field_of(b, fb::Type::Int, 0); },
       "integer type without parameters"},
      {"int of 7 bits", [](Builder& b) { return int_field(b, 7); }, "unsupported integer bit width 7"},
      {"int with a child",
       [](Builder& b) { return field_of(b, fb::Type::Int, fb::CreateInt(b, 32, true).Union(), {int_field(b)}); },
       "int32 type needs 0 child fields in field \"f\""},
      {"float without parameters", [](Builder& b) { return field_of(b, fb::Type::FloatingPoint, 0); },
       "double type without parameters in field \"f\""},
      {"float of unknown precision",
       [](Builder& b) {
         // The format numbers half, single and double precision 0 to 2, so 3 is the first value
         // without a meaning.
         return field_of(b, fb::Type::FloatingPoint, fb::CreateFloatingPoint(b, static_cast<fb::Precision>(3)).Union());
       },
       "unknown floating point precision in field \"f\""},
      {"decimal without parameters", [](Builder& b) { return field_of(b, fb::Type::Decimal, 0); },
       "decimal128 type without parameters in field \"f\""},
      {"decimal of 16 bits",
       [](Builder& b) { return field_of(b, fb::Type::Decimal, fb::CreateDecimal(b, 5, 2, 16).Union()); },
       "unsupported decimal bit width 16 in field \"f\""},
      {"date of unknown unit",
       [](Builder& b) { return field_of(b, fb::Type::Date, fb::CreateDate(b, static_cast<fb::DateUnit>(2)).Union()); },
       "unknown date unit in field \"f\""},
      {"time without parameters", [](Builder& b) { return field_of(b, fb::Type::Time, 0); },
       "time32 type without parameters in field \"f\""},
      {"time of unknown unit",
       [](Builder& b) {
         // The width of 64 bits is valid, which leaves the unit as the only fault. The case of 16
         // bits below does the reverse, with a valid unit and a bad width.
         return field_of(b, fb::Type::Time, fb::CreateTime(b, static_cast<fb::TimeUnit>(9), 64).Union());
       },
       "unknown time unit 9"},
      {"time of 16 bits",
       [](Builder& b) { return field_of(b, fb::Type::Time, fb::CreateTime(b, fb::TimeUnit::NANOSECOND, 16).Union()); },
       "time of 16 bits is not valid in field \"f\""},
      {"timestamp without parameters", [](Builder& b) { return field_of(b, fb::Type::Timestamp, 0); },
       "timestamp type without parameters in field \"f\""},
      {"timestamp of unknown unit",
       [](Builder& b) {
         // Units run from 0 for seconds to 3 for nanoseconds, so 4 is just past the end.
         return field_of(b, fb::Type::Timestamp, fb::CreateTimestamp(b, static_cast<fb::TimeUnit>(4)).Union());
       },
       "unknown time unit 4"},
      {"duration of unknown unit",
       [](Builder& b) {
         return field_of(b, fb::Type::Duration, fb::CreateDuration(b, static_cast<fb::TimeUnit>(5)).Union());
       },
       "unknown time unit 5"},
      {"interval without parameters", [](Builder& b) { return field_of(b, fb::Type::Interval, 0); },
       "interval type without parameters in field \"f\""},
      {"interval of unknown unit",
       [](Builder& b) {
         return field_of(b, fb::Type::Interval, fb::CreateInterval(b, static_cast<fb::IntervalUnit>(3)).Union());
       },
       "unknown interval unit in field \"f\""},
      {"fixed size binary without parameters", [](Builder& b) { return field_of(b, fb::Type::FixedSizeBinary, 0); },
       "fixed_size_binary type without parameters in field \"f\""},
      {"negative byte width",
       [](Builder& b) { return field_of(b, fb::Type::FixedSizeBinary, fb::CreateFixedSizeBinary(b, -1).Union()); },
       "byte width -1 is out of range in field \"f\""},
      {"fixed size list without parameters", [](Builder& b) { return field_of(b, fb::Type::FixedSizeList, 0); },
       "fixed_size_list type without parameters in field \"f\""},
      {"negative list size",
       [](Builder& b) { return field_of(b, fb::Type::FixedSizeList, fb::CreateFixedSizeList(b, -2).Union()); },
       "negative list size in field \"f\""},
      {"union without parameters", [](Builder& b) { return field_of(b, fb::Type::Union, 0); },
       "union type without parameters in field \"f\""},
      {"union of unknown mode", [](Builder& b) { return union_of(b, static_cast<fb::UnionMode>(2), 1, {}); },
       "unknown union mode in field \"f\""},
      {"union of 128 members", [](Builder& b) { return union_of(b, fb::UnionMode::Sparse, 128, {}); },
       "union with more than 127 members in field \"f\""},
      {"union ids fewer than members", [](Builder& b) { return union_of(b, fb::UnionMode::Dense, 2, {0}); },
       "union type ids do not match its members in field \"f\""},
      {"union id out of range",
       [](Builder& b) {
         // Two ids for two members pass the count check, so it is 200 that is refused: type ids
         // are stored as signed bytes and end at 127.
         return union_of(b, fb::UnionMode::Dense, 2, {0, 200});
       },
       "union type id out of range in field \"f\""},
      {"unknown type", [](Builder& b) { return field_of(b, static_cast<fb::Type>(99), 0); },
       "unknown type 99 in field \"f\""},
      {"list without child", [](Builder& b) { return field_of(b, fb::Type::List, fb::CreateList(b).Union()); },
       "list type needs 1 child field in field \"f\""},
      {"fixed size list of two children",
       [](Builder& b) {
         // The 2 is the number of items in each list, not of children. The type takes one child
         // whatever its size, so the second child is the fault.
         return field_of(b, fb::Type::FixedSizeList, fb::CreateFixedSizeList(b, 2).Union(),
                         {int_field(b), int_field(b)});
       },
       "fixed_size_list type needs 1 child field in field \"f\""},
      {"string with a child",
       [](Builder& b) { return field_of(b, fb::Type::Utf8, fb::CreateUtf8(b).Union(), {int_field(b)}); },
       "string type needs 0 child fields in field \"f\""},
      {"map without entries", [](Builder& b) { return field_of(b, fb::Type::Map, fb::CreateMap(b).Union()); },
       "map type needs 1 child field in field \"f\""},
      {"map entries not a struct",
       [](Builder& b) { return field_of(b, fb::Type::Map, fb::CreateMap(b).Union(), {int_field(b)}); },
       "map entries must be a struct of key and value in field \"f\""},
      {"run-end encoded of one child",
       [](Builder& b) {
         return field_of(b, fb::Type::RunEndEncoded, fb::CreateRunEndEncoded(b).Union(), {int_field(b)});
       },
       "run_end_encoded type needs 2 child fields in field \"f\""},
      {"run ends of 8 bits",
       [](Builder& b) {
         // Two children satisfy the count, and 8 bits is a valid integer width elsewhere, so only
         // the rule on run ends can refuse this field.
         return field_of(b, fb::Type::RunEndEncoded, fb::CreateRunEndEncoded(b).Union(),
                         {int_field(b, 8), utf8_field(b)});
       },
       "run ends must be int16, int32 or int64 in field \"f\""},
      {"a child's fault",
       [](Builder& b) {
         // The outer list is well formed, and the message must name the child "item" and not the
         // field "f" around it.
         return field_of(b, fb::Type::List, fb::CreateList(b).Union(), {fb::CreateField(b, b.CreateString("item"))});
       },
       "missing type in field \"item\""},
      {"dictionary index of 3 bits",
       [](Builder& b) {
         // The values are ordinary strings; only the integer type of the indices is bad, and its
         // width gets the same message as that of a plain integer column.
         auto index = fb::CreateInt(b, 3, true);
         return field_of(b, fb::Type::Utf8, fb::CreateUtf8(b).Union(), {}, fb::CreateDictionaryEncoding(b, 0, index));
       },
       "unsupported integer bit width 3"},
      {"dictionary id used twice",
       [](Builder& b) {
         // Both encodings leave out the index type, which the format allows, so the shared id 4 is
         // the only fault. The two fields are siblings within a struct, so ids must be compared
         // across nested fields too.
         auto first = field_of(b, fb::Type::Utf8, fb::CreateUtf8(b).Union(), {}, fb::CreateDictionaryEncoding(b, 4));
         auto second = field_of(b, fb::Type::Utf8, fb::CreateUtf8(b).Union(), {}, fb::CreateDictionaryEncoding(b, 4));
         return field_of(b, fb::Type::Struct_, fb::CreateStruct_(b).Union(), {first, second});
       },
       "dictionary id 4 is used twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Builder b;
    std::vector<FieldRef> fields{c.field(b)};
    // A new decoder for each case, so that neither a schema nor a dictionary id from an earlier
    // case can affect the result.
    auto pushed = StreamDecoder().push(
        schema_message(b, fb::CreateSchema(b, fb::Endianness::Little, b.CreateVector(fields))), Buffer());
    EXPECT_EQ(error_of(pushed), std::string("cannot decode schema: ") + c.error);
  }
  Builder b;
  // The schema has no fields, so the byte order is the only thing to refuse, and the message names
  // no field.
  auto pushed = StreamDecoder().push(schema_message(b, fb::CreateSchema(b, fb::Endianness::Big)), Buffer());
  EXPECT_EQ(error_of(pushed), "cannot decode schema: big-endian data is not supported");
}

}  // namespace
}  // namespace ombrix::arrow::testing
