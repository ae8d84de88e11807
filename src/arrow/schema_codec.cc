/*
 * Translates Arrow schemas between flatbuffers and the in-memory types, in both directions.
 * Reading descends through read_field, read_type and read_children, which call one another: a
 * type's children are read first, then its kind and parameters, then the children are checked
 * against the kind and moved in. read_field finally wraps the type of a dictionary-encoded field,
 * and collect_dictionaries later looks for those wrappers. Writing removes the wrapper in
 * write_field and builds nested parts before the table that refers to them, as the flatbuffer
 * builder requires.
 */
#include "arrow/schema_codec.h"

#include <string>
#include <utility>
#include <vector>

namespace ombrix::arrow {
namespace {

// Bounds the recursion of the readers. A top-level field has depth 0, so depth 64 is still read
// and depth 65 is an error.
constexpr int kMaxDepth = 64;

// The verifier does not check enum values, so a stored unit outside the enum passes the switch and
// reaches the error below.
Result<TimeUnit> read_unit(fb::TimeUnit unit) {
  switch (unit) {
    case fb::TimeUnit::SECOND:
      return TimeUnit::Second;
    case fb::TimeUnit::MILLISECOND:
      return TimeUnit::Millisecond;
    case fb::TimeUnit::MICROSECOND:
      return TimeUnit::Microsecond;
    case fb::TimeUnit::NANOSECOND:
      return TimeUnit::Nanosecond;
  }
  return make_error("unknown time unit " + std::to_string(static_cast<int>(unit)));
}

// The types without parameters: an empty table in the schema, nothing but an id here.
constexpr std::pair<fb::Type, TypeId> kPlainTypes[] = {
    {fb::Type::Null, TypeId::Null},
    {fb::Type::Bool, TypeId::Boolean},
    {fb::Type::Utf8, TypeId::Utf8},
    {fb::Type::LargeUtf8, TypeId::LargeUtf8},
    {fb::Type::Utf8View, TypeId::Utf8View},
    {fb::Type::Binary, TypeId::Binary},
    {fb::Type::LargeBinary, TypeId::LargeBinary},
    {fb::Type::BinaryView, TypeId::BinaryView},
    {fb::Type::List, TypeId::List},
    {fb::Type::LargeList, TypeId::LargeList},
    {fb::Type::ListView, TypeId::ListView},
    {fb::Type::LargeListView, TypeId::LargeListView},
    {fb::Type::Struct_, TypeId::Struct},
    {fb::Type::RunEndEncoded, TypeId::RunEndEncoded},
};

// What the type of one field is read from. Its children are read first: every type's
// children are checked once its id is known.
struct TypeSource {
  // A reference into the schema flatbuffer, which must outlive this struct.
  const fb::Field& field;
  std::string where;  // names the field in messages
  // Stays here until check_children has run; read_type then moves it into the finished type.
  std::vector<FieldPtr> children;
};

using TypeResult = Result<std::shared_ptr<DataType>>;

// Gives a type that can still be changed, so that readers can fill in its parameters; read_type
// hands it on as a TypePtr once it is complete.
std::shared_ptr<DataType> new_type(TypeId id) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  return t;
}

// The id serves only to name the type in the message. Readers that cannot know the exact type yet
// pass a representative, such as Float64 for any floating point type.
Error without_parameters(TypeId id, const TypeSource& s) {
  return make_error(std::string(type_name(id)) + " type without parameters" + s.where);
}

// Takes the integer table rather than a TypeSource because read_field also uses it for dictionary
// index types, which are not fields of their own. The width and sign choose the id: 16 bits
// unsigned gives UInt16.
TypeResult read_int(const fb::Int* t) {
  if (t == nullptr) return make_error("integer type without parameters");
  const bool s = t->is_signed();
  switch (t->bitWidth()) {
    case 8:
      return new_type(s ? TypeId::Int8 : TypeId::UInt8);
    case 16:
      return new_type(s ? TypeId::Int16 : TypeId::UInt16);
    case 32:
      return new_type(s ? TypeId::Int32 : TypeId::UInt32);
    case 64:
      return new_type(s ? TypeId::Int64 : TypeId::UInt64);
  }
  return make_error("unsupported integer bit width " + std::to_string(t->bitWidth()));
}

TypeResult read_float(const TypeSource& s) {
  const fb::FloatingPoint* p = s.field.type_as_FloatingPoint();
  if (p == nullptr) return without_parameters(TypeId::Float64, s);
  switch (p->precision()) {
    case fb::Precision::HALF:
      return new_type(TypeId::Float16);
    case fb::Precision::SINGLE:
      return new_type(TypeId::Float32);
    case fb::Precision::DOUBLE:
      return new_type(TypeId::Float64);
  }
  return make_error("unknown floating point precision" + s.where);
}

// The bit width alone chooses the type id; precision and scale are then copied as stored. A width
// other than 32, 64, 128 or 256 is an error.
TypeResult read_decimal(const TypeSource& s) {
  const fb::Decimal* p = s.field.type_as_Decimal();
  if (p == nullptr) return without_parameters(TypeId::Decimal128, s);
  std::shared_ptr<DataType> t;
  switch (p->bitWidth()) {
    case 32:
      t = new_type(TypeId::Decimal32);
      break;
    case 64:
      t = new_type(TypeId::Decimal64);
      break;
    case 128:
      t = new_type(TypeId::Decimal128);
      break;
    case 256:
      t = new_type(TypeId::Decimal256);
      break;
    default:
      return make_error("unsupported decimal bit width " + std::to_string(p->bitWidth()) + s.where);
  }
  t->precision = p->precision();
  t->scale = p->scale();
  return t;
}

// A missing parameter table counts as milliseconds, the format's default unit, and so gives Date64
// instead of an error.
TypeResult read_date(const TypeSource& s) {
  const fb::Date* p = s.field.type_as_Date();
  const fb::DateUnit unit = p ? p->unit() : fb::DateUnit::MILLISECOND;
  if (unit == fb::DateUnit::DAY) return new_type(TypeId::Date32);
  if (unit == fb::DateUnit::MILLISECOND) return new_type(TypeId::Date64);
  return make_error("unknown date unit" + s.where);
}

// Shared by time, timestamp and duration. An unknown unit is returned as an error, so no type with
// an unset unit gets out.
TypeResult with_unit(TypeId id, fb::TimeUnit unit) {
  auto t = new_type(id);
  OMBRIX_TRY(t->unit, read_unit(unit));
  return t;
}

// Starts as Time32 and changes only the id when the width is 64, so the unit read before is kept.
// A width that is neither 32 nor 64 is an error.
TypeResult read_time(const TypeSource& s) {
  const fb::Time* p = s.field.type_as_Time();
  if (p == nullptr) return without_parameters(TypeId::Time32, s);
  OMBRIX_TRY(auto t, with_unit(TypeId::Time32, p->unit()));
  // Any unit at either width is kept: consumers decide what a unit they do not expect gives.
  if (p->bitWidth() == 64) {
    t->id = TypeId::Time64;
  } else if (p->bitWidth() != 32) {
    return make_error("time of " + std::to_string(p->bitWidth()) + " bits is not valid" + s.where);
  }
  return t;
}

TypeResult read_timestamp(const TypeSource& s) {
  const fb::Timestamp* p = s.field.type_as_Timestamp();
  if (p == nullptr) return without_parameters(TypeId::Timestamp, s);
  OMBRIX_TRY(auto t, with_unit(TypeId::Timestamp, p->unit()));
  // Without a time zone in the schema the member keeps its initial value; write_timestamp likewise
  // leaves out an empty one.
  if (p->timezone()) t->timezone = p->timezone()->str();
  return t;
}

// As with dates, a missing parameter table means milliseconds, not an error.
TypeResult read_duration(const TypeSource& s) {
  const fb::Duration* p = s.field.type_as_Duration();
  return with_unit(TypeId::Duration, p ? p->unit() : fb::TimeUnit::MILLISECOND);
}

TypeResult read_interval(const TypeSource& s) {
  const fb::Interval* p = s.field.type_as_Interval();
  if (p == nullptr) return without_parameters(TypeId::Interval, s);
  auto t = new_type(TypeId::Interval);
  switch (p->unit()) {
    case fb::IntervalUnit::YEAR_MONTH:
      t->interval_unit = IntervalUnit::YearMonth;
      return t;
    case fb::IntervalUnit::DAY_TIME:
      t->interval_unit = IntervalUnit::DayTime;
      return t;
    case fb::IntervalUnit::MONTH_DAY_NANO:
      t->interval_unit = IntervalUnit::MonthDayNano;
      return t;
  }
  return make_error("unknown interval unit" + s.where);
}

TypeResult read_fixed_size_binary(const TypeSource& s) {
  const fb::FixedSizeBinary* p = s.field.type_as_FixedSizeBinary();
  if (p == nullptr) return without_parameters(TypeId::FixedSizeBinary, s);
  // Widths are handled in bits as int; no real column comes near the limit.
  if (p->byteWidth() < 0 || p->byteWidth() > (1 << 24)) {
    return make_error("byte width " + std::to_string(p->byteWidth()) + " is out of range" + s.where);
  }
  auto t = new_type(TypeId::FixedSizeBinary);
  t->byte_width = p->byteWidth();
  return t;
}

TypeResult read_fixed_size_list(const TypeSource& s) {
  const fb::FixedSizeList* p = s.field.type_as_FixedSizeList();
  if (p == nullptr) return without_parameters(TypeId::FixedSizeList, s);
  // Only negative sizes are refused; a list size of 0 is valid.
  if (p->listSize() < 0) return make_error("negative list size" + s.where);
  auto t = new_type(TypeId::FixedSizeList);
  t->list_size = p->listSize();
  return t;
}

// A missing parameter table reads as keys that are not sorted. The shape of the entries is checked
// later, by check_map_entries.
TypeResult read_map(const TypeSource& s) {
  const fb::Map* p = s.field.type_as_Map();
  auto t = new_type(TypeId::Map);
  t->keys_sorted = p && p->keysSorted();
  return t;
}

// Needs the children to be read already, since their number decides how many type codes there must
// be.
TypeResult read_union(const TypeSource& s) {
  const fb::Union* p = s.field.type_as_Union();
  if (p == nullptr) return without_parameters(TypeId::Union, s);
  auto t = new_type(TypeId::Union);
  // Sparse needs no assignment, as it is what a new type is left with; any third value is an
  // error.
  if (p->mode() == fb::UnionMode::Dense) {
    t->union_mode = UnionMode::Dense;
  } else if (p->mode() != fb::UnionMode::Sparse) {
    return make_error("unknown union mode" + s.where);
  }
  const size_t members = s.children.size();
  if (members > 127) return make_error("union with more than 127 members" + s.where);
  // Without explicit ids a member's position is its code: three members get 0, 1 and 2.
  if (p->typeIds() == nullptr) {
    for (size_t i = 0; i < members; ++i) t->type_codes.push_back(static_cast<int32_t>(i));
    return t;
  }
  // Codes belong to members by position, so with ids 5 and 9 the first child has code 5. The two
  // lists must therefore have the same length, and each code must lie in 0 to 127.
  if (p->typeIds()->size() != members) return make_error("union type ids do not match its members" + s.where);
  for (int32_t code : *p->typeIds()) {
    if (code < 0 || code > 127) return make_error("union type id out of range" + s.where);
    t->type_codes.push_back(code);
  }
  return t;
}

// Compares the stored kind with each entry of kPlainTypes. A kind that is not there is also
// unknown to read_type_of, so this is where new or invalid kinds are reported.
TypeResult read_plain(const TypeSource& s) {
  for (const auto& [kind, id] : kPlainTypes) {
    if (kind == s.field.type_type()) return new_type(id);
  }
  return make_error("unknown type " + std::to_string(static_cast<int>(s.field.type_type())) + s.where);
}

// Kinds with parameters have a reader of their own and the rest go to read_plain. A new kind with
// parameters needs a case here and one in write_type.
TypeResult read_type_of(const TypeSource& s) {
  switch (s.field.type_type()) {
    case fb::Type::NONE:
      return make_error("missing type" + s.where);
    case fb::Type::Int:
      return read_int(s.field.type_as_Int());
    case fb::Type::FloatingPoint:
      return read_float(s);
    case fb::Type::Decimal:
      return read_decimal(s);
    case fb::Type::Date:
      return read_date(s);
    case fb::Type::Time:
      return read_time(s);
    case fb::Type::Timestamp:
      return read_timestamp(s);
    case fb::Type::Duration:
      return read_duration(s);
    case fb::Type::Interval:
      return read_interval(s);
    case fb::Type::FixedSizeBinary:
      return read_fixed_size_binary(s);
    case fb::Type::FixedSizeList:
      return read_fixed_size_list(s);
    case fb::Type::Map:
      return read_map(s);
    case fb::Type::Union:
      return read_union(s);
    default:
      return read_plain(s);
  }
}

// Counts the children in s, because those of t are not set until the checks have passed.
Result<void> expect_children(const DataType& t, const TypeSource& s, size_t n) {
  if (s.children.size() == n) return {};
  return make_error(std::string(type_name(t.id)) + " type needs " + std::to_string(n) + " child field" +
                    (n == 1 ? "" : "s") + s.where);
}

// A map has one child, the entries, which must be a struct of exactly two fields. That child was
// read completely before its parent, so its own children can be inspected here.
Result<void> check_map_entries(const DataType& t, const TypeSource& s) {
  OMBRIX_RETURN_NOT_OK(expect_children(t, s, 1));
  const DataType& entries = *s.children[0]->type;
  if (entries.id != TypeId::Struct || entries.children.size() != 2) {
    return make_error("map entries must be a struct of key and value" + s.where);
  }
  return {};
}

// The first child holds the run ends and the second the values. Only the first is restricted in
// type; a dictionary-encoded one fails too, as its id is Dictionary.
Result<void> check_run_ends(const DataType& t, const TypeSource& s) {
  OMBRIX_RETURN_NOT_OK(expect_children(t, s, 2));
  const TypeId ends = s.children[0]->type->id;
  if (ends != TypeId::Int16 && ends != TypeId::Int32 && ends != TypeId::Int64) {
    return make_error("run ends must be int16, int32 or int64" + s.where);
  }
  return {};
}

// Structs and unions may have any number of children, even none. Types not listed must have none,
// so a stray child under an integer is an error.
Result<void> check_children(const DataType& t, const TypeSource& s) {
  switch (t.id) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::FixedSizeList:
      return expect_children(t, s, 1);
    case TypeId::Map:
      return check_map_entries(t, s);
    case TypeId::RunEndEncoded:
      return check_run_ends(t, s);
    case TypeId::Struct:
    case TypeId::Union:
      return {};
    default:
      return expect_children(t, s, 0);
  }
}

Result<FieldPtr> read_field(const fb::Field* f, int depth);

// A missing vector means no children. Each child is read one level deeper, which is what makes the
// limit in read_field take effect.
Result<std::vector<FieldPtr>> read_children(const fb::Field& f, int depth) {
  std::vector<FieldPtr> out;
  if (f.children() == nullptr) return out;
  out.reserve(f.children()->size());
  for (const fb::Field* child : *f.children()) {
    OMBRIX_TRY(FieldPtr field, read_field(child, depth + 1));
    out.push_back(std::move(field));
  }
  return out;
}

// The order matters: read_union and the checks look at s.children, so they are moved into the type
// last. The first error in a child ends the reading of its parents as well.
Result<TypePtr> read_type(const fb::Field& f, int depth) {
  TypeSource s{f, " in field \"" + (f.name() ? f.name()->str() : std::string()) + "\"", {}};
  OMBRIX_TRY(s.children, read_children(f, depth));
  OMBRIX_TRY(std::shared_ptr<DataType> t, read_type_of(s));
  OMBRIX_RETURN_NOT_OK(check_children(*t, s));
  t->children = std::move(s.children);
  return TypePtr(std::move(t));
}

// Missing entries are skipped, while a missing key or value becomes an empty string. Order and
// repeated keys are kept.
KeyValues read_metadata(const flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>* kvs) {
  KeyValues out;
  if (kvs == nullptr) return out;
  for (const fb::KeyValue* kv : *kvs) {
    if (kv == nullptr) continue;
    out.emplace_back(kv->key() ? kv->key()->str() : "", kv->value() ? kv->value()->str() : "");
  }
  return out;
}

Result<FieldPtr> read_field(const fb::Field* f, int depth) {
  if (f == nullptr) return make_error("missing field");
  if (depth > kMaxDepth) return make_error("types nested too deeply");
  auto field = std::make_shared<Field>();
  if (f->name()) field->name = f->name()->str();
  field->nullable = f->nullable();
  field->metadata = read_metadata(f->custom_metadata());
  OMBRIX_TRY(field->type, read_type(*f, depth));
  // For an encoded field the schema stores the type of the values, and the encoding says how they
  // are indexed. The type read above therefore becomes the value type of a new dictionary type.
  if (const fb::DictionaryEncoding* d = f->dictionary()) {
    // The format takes signed 32-bit indices when no index type is given.
    TypePtr index = make_type(TypeId::Int32);
    if (d->indexType()) {
      OMBRIX_TRY(index, read_int(d->indexType()));
    }
    field->type = dictionary_type(index, field->type, d->id(), d->isOrdered());
  }
  return FieldPtr(std::move(field));
}

// Walks the type tree and records each dictionary's value type, then goes on inside that value
// type, since it may contain further dictionaries.
Result<void> collect_dictionaries(const DataType& type, std::map<int64_t, TypePtr>& out) {
  if (type.id == TypeId::Dictionary) {
    // emplace leaves an existing entry alone and gives false, which is how a repeated id is
    // noticed.
    if (!out.emplace(type.dictionary_id, type.value_type).second) {
      return make_error("dictionary id " + std::to_string(type.dictionary_id) + " is used twice");
    }
    return collect_dictionaries(*type.value_type, out);
  }
  for (const FieldPtr& child : type.children) OMBRIX_RETURN_NOT_OK(collect_dictionaries(*child->type, out));
  return {};
}

// Writing.

using Builder = flatbuffers::FlatBufferBuilder;

fb::TimeUnit write_unit(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return fb::TimeUnit::SECOND;
    case TimeUnit::Millisecond:
      return fb::TimeUnit::MILLISECOND;
    case TimeUnit::Microsecond:
      return fb::TimeUnit::MICROSECOND;
    case TimeUnit::Nanosecond:
      return fb::TimeUnit::NANOSECOND;
  }
  // Reached only by a value outside the enum, since the switch covers the four units.
  return fb::TimeUnit::MILLISECOND;
}

// Also writes the index type of a dictionary, so it gives the bare integer table, not a pair with
// its kind. UInt16 is written as width 16, unsigned.
flatbuffers::Offset<fb::Int> write_int(Builder& b, TypeId id) {
  const int width = make_type(id)->bit_width();
  return fb::CreateInt(b, width, is_signed_integer(id));
}

using TypeRef = std::pair<fb::Type, flatbuffers::Offset<void>>;

TypeRef write_float(Builder& b, TypeId id) {
  const fb::Precision precision = id == TypeId::Float16   ? fb::Precision::HALF
                                  : id == TypeId::Float32 ? fb::Precision::SINGLE
                                                          : fb::Precision::DOUBLE;
  return {fb::Type::FloatingPoint, fb::CreateFloatingPoint(b, precision).Union()};
}

TypeRef write_timestamp(Builder& b, const DataType& t) {
  // The string must be finished before the timestamp table is begun. A null offset leaves the
  // field out, which reads back as no time zone.
  auto tz = t.timezone.empty() ? flatbuffers::Offset<flatbuffers::String>() : b.CreateString(t.timezone);
  return {fb::Type::Timestamp, fb::CreateTimestamp(b, write_unit(t.unit), tz).Union()};
}

TypeRef write_interval(Builder& b, IntervalUnit unit) {
  const fb::IntervalUnit written = unit == IntervalUnit::YearMonth ? fb::IntervalUnit::YEAR_MONTH
                                   : unit == IntervalUnit::DayTime ? fb::IntervalUnit::DAY_TIME
                                                                   : fb::IntervalUnit::MONTH_DAY_NANO;
  return {fb::Type::Interval, fb::CreateInterval(b, written).Union()};
}

// The codes are written out even when they are just 0, 1, 2, so a reader need not derive them from
// positions.
TypeRef write_union(Builder& b, const DataType& t) {
  auto codes = b.CreateVector(t.type_codes);
  const fb::UnionMode mode = t.union_mode == UnionMode::Dense ? fb::UnionMode::Dense : fb::UnionMode::Sparse;
  return {fb::Type::Union, fb::CreateUnion(b, mode, codes).Union()};
}

TypeRef write_plain(Builder& b, TypeId id) {
  for (const auto& [kind, plain] : kPlainTypes) {
    // These tables have no fields, so an empty one can be built directly, without a call to each
    // kind's own Create function.
    if (plain == id) return {kind, flatbuffers::Offset<void>(b.EndTable(b.StartTable()))};
  }
  return {fb::Type::NONE, 0};
}

// Gives the kind together with the offset of its table; the two have to agree, because readers
// choose how to read the table by the kind. Children are not written here but by write_field.
TypeRef write_type(Builder& b, const DataType& t) {
  switch (t.id) {
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
      return {fb::Type::Int, write_int(b, t.id).Union()};
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64:
      return write_float(b, t.id);
    case TypeId::Date32:
    case TypeId::Date64: {
      const fb::DateUnit unit = t.id == TypeId::Date32 ? fb::DateUnit::DAY : fb::DateUnit::MILLISECOND;
      return {fb::Type::Date, fb::CreateDate(b, unit).Union()};
    }
    case TypeId::Time32:
    case TypeId::Time64:
      return {fb::Type::Time, fb::CreateTime(b, write_unit(t.unit), t.bit_width()).Union()};
    case TypeId::Timestamp:
      return write_timestamp(b, t);
    case TypeId::Duration:
      return {fb::Type::Duration, fb::CreateDuration(b, write_unit(t.unit)).Union()};
    case TypeId::Interval:
      return write_interval(b, t.interval_unit);
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return {fb::Type::Decimal, fb::CreateDecimal(b, t.precision, t.scale, t.bit_width()).Union()};
    case TypeId::FixedSizeBinary:
      return {fb::Type::FixedSizeBinary, fb::CreateFixedSizeBinary(b, t.byte_width).Union()};
    case TypeId::FixedSizeList:
      return {fb::Type::FixedSizeList, fb::CreateFixedSizeList(b, t.list_size).Union()};
    case TypeId::Map:
      return {fb::Type::Map, fb::CreateMap(b, t.keys_sorted).Union()};
    case TypeId::Union:
      return write_union(b, t);
    case TypeId::Dictionary:
      return {fb::Type::NONE, 0};  // written by write_field
    default:
      return write_plain(b, t.id);
  }
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>> write_metadata(Builder& b,
                                                                                           const KeyValues& kvs) {
  // A null offset leaves the vector out, and read_metadata turns that back into an empty list.
  if (kvs.empty()) return 0;
  std::vector<flatbuffers::Offset<fb::KeyValue>> out;
  for (const auto& [key, value] : kvs) out.push_back(fb::CreateKeyValue(b, b.CreateString(key), b.CreateString(value)));
  return b.CreateVector(out);
}

// Writes a field and everything below it. next_id is shared through the whole recursion, so a
// dictionary takes its id before those nested in its values: an encoded struct with an encoded
// member gets 0 and the member 1. The dictionary_id held by the type is not used.
flatbuffers::Offset<fb::Field> write_field(Builder& b, const Field& field, int64_t& next_id) {
  const DataType* type = field.type.get();
  flatbuffers::Offset<fb::DictionaryEncoding> encoding = 0;
  if (type->id == TypeId::Dictionary) {
    auto index = write_int(b, type->index_type->id);
    encoding = fb::CreateDictionaryEncoding(b, next_id++, index, type->ordered);
    // From here on the value type is described, as the schema format expects; the encoding alone
    // marks the field as a dictionary.
    type = type->value_type.get();
  }
  std::vector<flatbuffers::Offset<fb::Field>> children;
  for (const FieldPtr& child : type->children) children.push_back(write_field(b, *child, next_id));
  auto name = b.CreateString(field.name);
  auto [kind, body] = write_type(b, *type);
  auto child_vector = b.CreateVector(children);
  auto metadata = write_metadata(b, field.metadata);
  return fb::CreateField(b, name, field.nullable, kind, body, encoding, child_vector, metadata);
}

}  // namespace

// The first bad field ends the reading with its error, so a partly read schema is never returned.
// A schema without a field vector gives one with no fields.
Result<SchemaPtr> read_schema(const fb::Schema& schema) {
  if (schema.endianness() != fb::Endianness::Little) return make_error("big-endian data is not supported");
  auto out = std::make_shared<Schema>();
  if (schema.fields()) {
    out->fields.reserve(schema.fields()->size());
    for (const fb::Field* f : *schema.fields()) {
      OMBRIX_TRY(FieldPtr field, read_field(f, 0));
      out->fields.push_back(std::move(field));
    }
  }
  out->metadata = read_metadata(schema.custom_metadata());
  return SchemaPtr(std::move(out));
}

// One map is used for all fields, so an id that appears in two columns is an error just as it is
// within one.
Result<std::map<int64_t, TypePtr>> dictionary_value_types(const Schema& schema) {
  std::map<int64_t, TypePtr> out;
  for (const FieldPtr& field : schema.fields) OMBRIX_RETURN_NOT_OK(collect_dictionaries(*field->type, out));
  return out;
}

// Only adds the schema to the builder and gives its offset; finishing the buffer, or placing the
// schema inside a message, is left to the caller.
flatbuffers::Offset<fb::Schema> write_schema(Builder& b, const Schema& schema) {
  int64_t next_id = 0;
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  fields.reserve(schema.fields.size());
  for (const FieldPtr& field : schema.fields) fields.push_back(write_field(b, *field, next_id));
  auto field_vector = b.CreateVector(fields);
  auto metadata = write_metadata(b, schema.metadata);
  return fb::CreateSchema(b, fb::Endianness::Little, field_vector, metadata);
}

}  // namespace ombrix::arrow
