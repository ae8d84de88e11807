// Data types, fields and schemas of the Arrow columnar format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrix::arrow {

enum class TypeId : uint8_t {
  Null,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  Float16,
  Float32,
  Float64,
  Date32,
  Date64,
  Time32,
  Time64,
  Timestamp,
  Duration,
  Interval,
  Decimal32,
  Decimal64,
  Decimal128,
  Decimal256,
  Utf8,
  LargeUtf8,
  Utf8View,
  Binary,
  LargeBinary,
  BinaryView,
  FixedSizeBinary,
  List,
  LargeList,
  FixedSizeList,
  ListView,
  LargeListView,
  Struct,
  Map,
  Union,
  Dictionary,
  RunEndEncoded,
};

enum class TimeUnit : uint8_t { Second, Millisecond, Microsecond, Nanosecond };
enum class IntervalUnit : uint8_t { YearMonth, DayTime, MonthDayNano };
enum class UnionMode : uint8_t { Sparse, Dense };

struct Field;
struct DataType;
using TypePtr = std::shared_ptr<const DataType>;
using FieldPtr = std::shared_ptr<const Field>;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// One flat record for every type; only the members that a type uses are meaningful.
struct DataType {
  TypeId id = TypeId::Null;
  // Time32, Time64, Timestamp, Duration. A time keeps the width and unit it was sent with,
  // also where they do not match (Time32 in µs, Time64 in s); consumers decide what that gives.
  TimeUnit unit = TimeUnit::Millisecond;
  std::string timezone;                                  // Timestamp; empty: none
  IntervalUnit interval_unit = IntervalUnit::YearMonth;  // Interval
  int32_t precision = 0;                                 // the decimal types
  int32_t scale = 0;                                     // the decimal types
  int32_t byte_width = 0;                                // FixedSizeBinary
  int32_t list_size = 0;                                 // FixedSizeList
  bool keys_sorted = false;                              // Map
  UnionMode union_mode = UnionMode::Sparse;              // Union
  std::vector<int32_t> type_codes;                       // Union: the type code of each child
  // List kinds: one child (the element field); Map: one child, a struct of key and value;
  // Struct, Union: the members; RunEndEncoded: run_ends then values.
  std::vector<FieldPtr> children;
  // Dictionary: index_type (an integer type) selects values of value_type.
  TypePtr index_type;
  TypePtr value_type;
  int64_t dictionary_id = 0;
  bool ordered = false;

  // Bits per value of the main fixed-width buffer; 0 for types without one.
  int bit_width() const;
  // Text form for messages, e.g. "timestamp[ns, tz=UTC]".
  std::string to_string() const;
  bool equals(const DataType& other) const;
};

struct Field {
  std::string name;
  TypePtr type;
  bool nullable = true;
  KeyValues metadata;
};

struct Schema {
  std::vector<FieldPtr> fields;
  KeyValues metadata;
};
using SchemaPtr = std::shared_ptr<const Schema>;

// Constructors of common types.
TypePtr make_type(TypeId id);
TypePtr timestamp_type(TimeUnit unit, std::string timezone = {});
TypePtr time_type(TypeId id, TimeUnit unit);
TypePtr duration_type(TimeUnit unit);
TypePtr decimal_type(TypeId id, int32_t precision, int32_t scale);
TypePtr fixed_size_binary_type(int32_t byte_width);
TypePtr list_type(TypeId id, FieldPtr element);  // List, LargeList, ListView, LargeListView
TypePtr fixed_size_list_type(FieldPtr element, int32_t list_size);
TypePtr struct_type(std::vector<FieldPtr> members);
TypePtr dictionary_type(TypePtr index_type, TypePtr value_type, int64_t id = 0, bool ordered = false);
FieldPtr make_field(std::string name, TypePtr type, bool nullable = true);

const char* type_name(TypeId id);
// How a unit is written: "s", "ms", "us", "ns" in type names; with the micro sign ("µs")
// in text shown to people.
enum class UnitSpelling : uint8_t { Ascii, Symbol };
const char* time_unit_suffix(TimeUnit unit, UnitSpelling spelling = UnitSpelling::Ascii);
bool is_integer(TypeId id);
bool is_signed_integer(TypeId id);

}  // namespace ombrix::arrow
