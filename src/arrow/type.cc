/*
 * Describes column types as immutable shared records and answers questions about them: value
 * width, text form and deep equality. The constructors at the end fill one DataType and hand it
 * out as a pointer to const, so types and fields can be shared between schemas. Types nest through
 * children, index_type and value_type, and to_string and equals recurse along these links. Names
 * and integer tests depend on the numeric order of TypeId, so a change to that enum has to be
 * matched here.
 */
#include "arrow/type.h"

#include <iterator>

namespace ombrix::arrow {

int DataType::bit_width() const {
  switch (id) {
    case TypeId::Boolean:
      return 1;
    case TypeId::Int8:
    case TypeId::UInt8:
      return 8;
    case TypeId::Int16:
    case TypeId::UInt16:
    case TypeId::Float16:
      return 16;
    case TypeId::Int32:
    case TypeId::UInt32:
    case TypeId::Float32:
    case TypeId::Date32:
    case TypeId::Time32:
    case TypeId::Decimal32:
      return 32;
    case TypeId::Int64:
    case TypeId::UInt64:
    case TypeId::Float64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
    case TypeId::Decimal64:
      return 64;
    case TypeId::Interval:
      // The unit sets the width: 32 bits for YearMonth, 64 for DayTime and 128 for MonthDayNano.
      return interval_unit == IntervalUnit::YearMonth ? 32 : interval_unit == IntervalUnit::DayTime ? 64 : 128;
    case TypeId::Decimal128:
      return 128;
    case TypeId::Decimal256:
      return 256;
    case TypeId::FixedSizeBinary:
      return byte_width * 8;
    case TypeId::Dictionary:
      // A dictionary array stores indices in its main buffer, so the width is that of the index
      // type, not of the values: int16 indices into strings give 16.
      return index_type ? index_type->bit_width() : 0;
    default:
      // Variable-size and nested layouts, and Null, have no fixed width. Callers that divide by 8
      // also get 0 for Boolean, which therefore needs its own case there.
      return 0;
  }
}

namespace {

// In the order of TypeId, which the check below holds.
constexpr std::pair<TypeId, const char*> kTypeNames[] = {
    {TypeId::Null, "null"},
    {TypeId::Boolean, "bool"},
    {TypeId::Int8, "int8"},
    {TypeId::Int16, "int16"},
    {TypeId::Int32, "int32"},
    {TypeId::Int64, "int64"},
    {TypeId::UInt8, "uint8"},
    {TypeId::UInt16, "uint16"},
    {TypeId::UInt32, "uint32"},
    {TypeId::UInt64, "uint64"},
    {TypeId::Float16, "halffloat"},
    {TypeId::Float32, "float"},
    {TypeId::Float64, "double"},
    {TypeId::Date32, "date32"},
    {TypeId::Date64, "date64"},
    {TypeId::Time32, "time32"},
    {TypeId::Time64, "time64"},
    {TypeId::Timestamp, "timestamp"},
    {TypeId::Duration, "duration"},
    {TypeId::Interval, "interval"},
    {TypeId::Decimal32, "decimal32"},
    {TypeId::Decimal64, "decimal64"},
    {TypeId::Decimal128, "decimal128"},
    {TypeId::Decimal256, "decimal256"},
    {TypeId::Utf8, "string"},
    {TypeId::LargeUtf8, "large_string"},
    {TypeId::Utf8View, "string_view"},
    {TypeId::Binary, "binary"},
    {TypeId::LargeBinary, "large_binary"},
    {TypeId::BinaryView, "binary_view"},
    {TypeId::FixedSizeBinary, "fixed_size_binary"},
    {TypeId::List, "list"},
    {TypeId::LargeList, "large_list"},
    {TypeId::FixedSizeList, "fixed_size_list"},
    {TypeId::ListView, "list_view"},
    {TypeId::LargeListView, "large_list_view"},
    {TypeId::Struct, "struct"},
    {TypeId::Map, "map"},
    {TypeId::Union, "union"},
    {TypeId::Dictionary, "dictionary"},
    {TypeId::RunEndEncoded, "run_end_encoded"},
};

// Runs at compile time and compares each entry's id with its position, since type_name indexes the
// table by the numeric id.
constexpr bool names_follow_ids() {
  for (size_t i = 0; i < std::size(kTypeNames); ++i) {
    if (kTypeNames[i].first != static_cast<TypeId>(i)) return false;
  }
  return true;
}
// The size test catches what the loop cannot: a table cut short at the end still has its entries
// in place. With RunEndEncoded last at 40, the table must hold 41 entries. A type appended after
// it has to be named here too.
static_assert(names_follow_ids() && std::size(kTypeNames) == static_cast<size_t>(TypeId::RunEndEncoded) + 1);

}  // namespace

const char* type_name(TypeId id) {
  // An id outside the enum, such as one cast from a raw number, fails the range test and gives
  // "unknown" instead of reading past the table.
  const auto i = static_cast<size_t>(id);
  return i < std::size(kTypeNames) ? kTypeNames[i].second : "unknown";
}

const char* time_unit_suffix(TimeUnit unit, UnitSpelling spelling) {
  switch (unit) {
    case TimeUnit::Second:
      return "s";
    case TimeUnit::Millisecond:
      return "ms";
    case TimeUnit::Microsecond:
      // The two escapes are the UTF-8 bytes of the sign. The letter after them is not a hex digit,
      // so it ends the second escape; a letter from a to f there would be taken into it.
      return spelling == UnitSpelling::Symbol ? "\xc2\xb5s" : "us";  // U+00B5 MICRO SIGN
    case TimeUnit::Nanosecond:
      return "ns";
  }
  return "";
}

// Both tests are range checks on the enum order: signed integers first, unsigned ones directly
// after, with nothing else between Int8 and UInt64.
bool is_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::UInt64; }
bool is_signed_integer(TypeId id) { return id >= TypeId::Int8 && id <= TypeId::Int64; }

// Types with parameters return from the switch; the others fall through to the children, which are
// written recursively. A list of int32 with an element field named item gives "list<item: int32>",
// and decimal128 with precision 10 and scale 2 gives "decimal128(10, 2)".
std::string DataType::to_string() const {
  std::string out = type_name(id);
  switch (id) {
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Duration:
      return out + "[" + time_unit_suffix(unit) + "]";
    case TypeId::Timestamp:
      return out + "[" + time_unit_suffix(unit) + (timezone.empty() ? "" : ", tz=" + timezone) + "]";
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      return out + "(" + std::to_string(precision) + ", " + std::to_string(scale) + ")";
    case TypeId::FixedSizeBinary:
      return out + "[" + std::to_string(byte_width) + "]";
    case TypeId::Dictionary:
      // A missing half is shown as "?", so an incomplete dictionary type can still be named in an
      // error message.
      return out + "<values=" + (value_type ? value_type->to_string() : "?") +
             ", indices=" + (index_type ? index_type->to_string() : "?") + ">";
    default:
      break;
  }
  if (!children.empty()) {
    out += "<";
    for (size_t i = 0; i < children.size(); ++i) {
      if (i) out += ", ";
      out += children[i]->name + ": " + children[i]->type->to_string();
    }
    out += ">";
    // The size follows the element, as in "fixed_size_list<item: float>[3]". It is written only
    // when there is a child; without one the bare name is returned.
    if (id == TypeId::FixedSizeList) out += "[" + std::to_string(list_size) + "]";
  }
  return out;
}

static bool same_type(const TypePtr& a, const TypePtr& b) {
  // Two absent types are equal and an absent one differs from a present one; past this line both
  // pointers can be followed.
  if (!a || !b) return a == b;
  return a->equals(*b);
}

// Compares members that the type does not use as well, so a stray unit on an Int32 makes it
// unequal to a plain one. Left out are dictionary_id and field metadata: dictionary types that
// differ only in ids 0 and 7 are equal. The child counts are compared before the loop, which
// indexes both lists by the same i.
bool DataType::equals(const DataType& o) const {
  if (id != o.id || unit != o.unit || timezone != o.timezone || interval_unit != o.interval_unit ||
      precision != o.precision || scale != o.scale || byte_width != o.byte_width || list_size != o.list_size ||
      keys_sorted != o.keys_sorted || union_mode != o.union_mode || type_codes != o.type_codes ||
      ordered != o.ordered || children.size() != o.children.size() || !same_type(index_type, o.index_type) ||
      !same_type(value_type, o.value_type)) {
    return false;
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const Field& x = *children[i];
    const Field& y = *o.children[i];
    if (x.name != y.name || x.nullable != y.nullable || !x.type->equals(*y.type)) return false;
  }
  return true;
}

// Leaves the parameters at their defaults, so it fits types without any. For Timestamp it would
// give milliseconds and no time zone.
TypePtr make_type(TypeId id) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  return t;
}

TypePtr timestamp_type(TimeUnit unit, std::string timezone) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Timestamp;
  t->unit = unit;
  t->timezone = std::move(timezone);
  return t;
}

// Sets the id it is given without checking it, which lets duration_type reuse it.
TypePtr time_type(TypeId id, TimeUnit unit) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  t->unit = unit;
  return t;
}

TypePtr duration_type(TimeUnit unit) { return time_type(TypeId::Duration, unit); }

TypePtr decimal_type(TypeId id, int32_t precision, int32_t scale) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  t->precision = precision;
  t->scale = scale;
  return t;
}

TypePtr fixed_size_binary_type(int32_t byte_width) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::FixedSizeBinary;
  t->byte_width = byte_width;
  return t;
}

// The element becomes the only child, the shape that array validation expects of each list kind.
TypePtr list_type(TypeId id, FieldPtr element) {
  auto t = std::make_shared<DataType>();
  t->id = id;
  t->children.push_back(std::move(element));
  return t;
}

TypePtr fixed_size_list_type(FieldPtr element, int32_t list_size) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::FixedSizeList;
  t->list_size = list_size;
  t->children.push_back(std::move(element));
  return t;
}

TypePtr struct_type(std::vector<FieldPtr> members) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Struct;
  t->children = std::move(members);
  return t;
}

// The id has no part in equals, but ordered does, so two types that differ in ordered are not
// interchangeable.
TypePtr dictionary_type(TypePtr index_type, TypePtr value_type, int64_t id, bool ordered) {
  auto t = std::make_shared<DataType>();
  t->id = TypeId::Dictionary;
  t->index_type = std::move(index_type);
  t->value_type = std::move(value_type);
  t->dictionary_id = id;
  t->ordered = ordered;
  return t;
}

FieldPtr make_field(std::string name, TypePtr type, bool nullable) {
  auto f = std::make_shared<Field>();
  f->name = std::move(name);
  f->type = std::move(type);
  f->nullable = nullable;
  return f;
}

}  // namespace ombrix::arrow
