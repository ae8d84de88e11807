#include "arrow/schema_codec.h"

#include <string>
#include <vector>

namespace ombrix::arrow {
namespace {

constexpr int kMaxDepth = 64;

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

Result<TypePtr> read_int(const fb::Int* t) {
  if (t == nullptr) return make_error("integer type without parameters");
  const bool s = t->is_signed();
  switch (t->bitWidth()) {
    case 8:
      return make_type(s ? TypeId::Int8 : TypeId::UInt8);
    case 16:
      return make_type(s ? TypeId::Int16 : TypeId::UInt16);
    case 32:
      return make_type(s ? TypeId::Int32 : TypeId::UInt32);
    case 64:
      return make_type(s ? TypeId::Int64 : TypeId::UInt64);
  }
  return make_error("unsupported integer bit width " + std::to_string(t->bitWidth()));
}

Result<FieldPtr> read_field(const fb::Field* f, int depth);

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

Result<TypePtr> read_type(const fb::Field& f, int depth) {
  const std::string where = " in field \"" + (f.name() ? f.name()->str() : std::string()) + "\"";
  OMBRIX_TRY(std::vector<FieldPtr> children, read_children(f, depth));
  auto t = std::make_shared<DataType>();
  auto expect_children = [&](size_t n) -> Result<void> {
    if (children.size() != n) {
      return make_error(std::string(type_name(t->id)) + " type needs " + std::to_string(n) + " child field" +
                        (n == 1 ? "" : "s") + where);
    }
    return {};
  };
  auto missing = [&]() { return make_error(std::string(type_name(t->id)) + " type without parameters" + where); };
  switch (f.type_type()) {
    case fb::Type::NONE:
      return make_error("missing type" + where);
    case fb::Type::Null:
      t->id = TypeId::Null;
      break;
    case fb::Type::Bool:
      t->id = TypeId::Boolean;
      break;
    case fb::Type::Utf8:
      t->id = TypeId::Utf8;
      break;
    case fb::Type::LargeUtf8:
      t->id = TypeId::LargeUtf8;
      break;
    case fb::Type::Utf8View:
      t->id = TypeId::Utf8View;
      break;
    case fb::Type::Binary:
      t->id = TypeId::Binary;
      break;
    case fb::Type::LargeBinary:
      t->id = TypeId::LargeBinary;
      break;
    case fb::Type::BinaryView:
      t->id = TypeId::BinaryView;
      break;
    case fb::Type::Int: {
      OMBRIX_TRY(TypePtr it, read_int(f.type_as_Int()));
      return it;
    }
    case fb::Type::FloatingPoint: {
      const fb::FloatingPoint* p = f.type_as_FloatingPoint();
      t->id = TypeId::Float64;
      if (p == nullptr) return missing();
      switch (p->precision()) {
        case fb::Precision::HALF:
          t->id = TypeId::Float16;
          break;
        case fb::Precision::SINGLE:
          t->id = TypeId::Float32;
          break;
        case fb::Precision::DOUBLE:
          t->id = TypeId::Float64;
          break;
        default:
          return make_error("unknown floating point precision" + where);
      }
      break;
    }
    case fb::Type::Decimal: {
      const fb::Decimal* p = f.type_as_Decimal();
      t->id = TypeId::Decimal128;
      if (p == nullptr) return missing();
      switch (p->bitWidth()) {
        case 32:
          t->id = TypeId::Decimal32;
          break;
        case 64:
          t->id = TypeId::Decimal64;
          break;
        case 128:
          break;
        case 256:
          t->id = TypeId::Decimal256;
          break;
        default:
          return make_error("unsupported decimal bit width " + std::to_string(p->bitWidth()) + where);
      }
      t->precision = p->precision();
      t->scale = p->scale();
      break;
    }
    case fb::Type::Date: {
      const fb::Date* p = f.type_as_Date();
      const fb::DateUnit unit = p ? p->unit() : fb::DateUnit::MILLISECOND;
      if (unit == fb::DateUnit::DAY) {
        t->id = TypeId::Date32;
      } else if (unit == fb::DateUnit::MILLISECOND) {
        t->id = TypeId::Date64;
      } else {
        return make_error("unknown date unit" + where);
      }
      break;
    }
    case fb::Type::Time: {
      const fb::Time* p = f.type_as_Time();
      t->id = TypeId::Time32;
      if (p == nullptr) return missing();
      OMBRIX_TRY(t->unit, read_unit(p->unit()));
      // Any unit at either width is kept: consumers decide what a unit they do not expect gives.
      if (p->bitWidth() == 64) {
        t->id = TypeId::Time64;
      } else if (p->bitWidth() != 32) {
        return make_error("time of " + std::to_string(p->bitWidth()) + " bits is not valid" + where);
      }
      break;
    }
    case fb::Type::Timestamp: {
      const fb::Timestamp* p = f.type_as_Timestamp();
      t->id = TypeId::Timestamp;
      if (p == nullptr) return missing();
      OMBRIX_TRY(t->unit, read_unit(p->unit()));
      if (p->timezone()) t->timezone = p->timezone()->str();
      break;
    }
    case fb::Type::Duration: {
      const fb::Duration* p = f.type_as_Duration();
      t->id = TypeId::Duration;
      OMBRIX_TRY(t->unit, read_unit(p ? p->unit() : fb::TimeUnit::MILLISECOND));
      break;
    }
    case fb::Type::Interval: {
      const fb::Interval* p = f.type_as_Interval();
      t->id = TypeId::Interval;
      if (p == nullptr) return missing();
      switch (p->unit()) {
        case fb::IntervalUnit::YEAR_MONTH:
          t->interval_unit = IntervalUnit::YearMonth;
          break;
        case fb::IntervalUnit::DAY_TIME:
          t->interval_unit = IntervalUnit::DayTime;
          break;
        case fb::IntervalUnit::MONTH_DAY_NANO:
          t->interval_unit = IntervalUnit::MonthDayNano;
          break;
        default:
          return make_error("unknown interval unit" + where);
      }
      break;
    }
    case fb::Type::FixedSizeBinary: {
      const fb::FixedSizeBinary* p = f.type_as_FixedSizeBinary();
      t->id = TypeId::FixedSizeBinary;
      if (p == nullptr) return missing();
      // Widths are handled in bits as int; no real column comes near the limit.
      if (p->byteWidth() < 0 || p->byteWidth() > (1 << 24)) {
        return make_error("byte width " + std::to_string(p->byteWidth()) + " is out of range" + where);
      }
      t->byte_width = p->byteWidth();
      break;
    }
    case fb::Type::List:
      t->id = TypeId::List;
      break;
    case fb::Type::LargeList:
      t->id = TypeId::LargeList;
      break;
    case fb::Type::ListView:
      t->id = TypeId::ListView;
      break;
    case fb::Type::LargeListView:
      t->id = TypeId::LargeListView;
      break;
    case fb::Type::FixedSizeList: {
      const fb::FixedSizeList* p = f.type_as_FixedSizeList();
      t->id = TypeId::FixedSizeList;
      if (p == nullptr) return missing();
      if (p->listSize() < 0) return make_error("negative list size" + where);
      t->list_size = p->listSize();
      break;
    }
    case fb::Type::Struct_:
      t->id = TypeId::Struct;
      break;
    case fb::Type::Map: {
      const fb::Map* p = f.type_as_Map();
      t->id = TypeId::Map;
      t->keys_sorted = p && p->keysSorted();
      break;
    }
    case fb::Type::Union: {
      const fb::Union* p = f.type_as_Union();
      t->id = TypeId::Union;
      if (p == nullptr) return missing();
      if (p->mode() == fb::UnionMode::Dense) {
        t->union_mode = UnionMode::Dense;
      } else if (p->mode() != fb::UnionMode::Sparse) {
        return make_error("unknown union mode" + where);
      }
      if (children.size() > 127) return make_error("union with more than 127 members" + where);
      if (p->typeIds()) {
        if (p->typeIds()->size() != children.size())
          return make_error("union type ids do not match its members" + where);
        for (int32_t code : *p->typeIds()) {
          if (code < 0 || code > 127) return make_error("union type id out of range" + where);
          t->type_codes.push_back(code);
        }
      } else {
        for (size_t i = 0; i < children.size(); ++i) t->type_codes.push_back(static_cast<int32_t>(i));
      }
      break;
    }
    case fb::Type::RunEndEncoded:
      t->id = TypeId::RunEndEncoded;
      break;
    default:
      return make_error("unknown type " + std::to_string(static_cast<int>(f.type_type())) + where);
  }
  switch (t->id) {
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::FixedSizeList:
      OMBRIX_RETURN_NOT_OK(expect_children(1));
      break;
    case TypeId::Map: {
      OMBRIX_RETURN_NOT_OK(expect_children(1));
      const DataType& entries = *children[0]->type;
      if (entries.id != TypeId::Struct || entries.children.size() != 2) {
        return make_error("map entries must be a struct of key and value" + where);
      }
      break;
    }
    case TypeId::RunEndEncoded: {
      OMBRIX_RETURN_NOT_OK(expect_children(2));
      const TypeId ends = children[0]->type->id;
      if (ends != TypeId::Int16 && ends != TypeId::Int32 && ends != TypeId::Int64) {
        return make_error("run ends must be int16, int32 or int64" + where);
      }
      break;
    }
    case TypeId::Struct:
    case TypeId::Union:
      break;
    default:
      OMBRIX_RETURN_NOT_OK(expect_children(0));
  }
  t->children = std::move(children);
  return TypePtr(std::move(t));
}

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
  if (const fb::DictionaryEncoding* d = f->dictionary()) {
    TypePtr index = make_type(TypeId::Int32);
    if (d->indexType()) {
      OMBRIX_TRY(index, read_int(d->indexType()));
    }
    field->type = dictionary_type(index, field->type, d->id(), d->isOrdered());
  }
  return FieldPtr(std::move(field));
}

Result<void> collect_dictionaries(const DataType& type, std::map<int64_t, TypePtr>& out) {
  if (type.id == TypeId::Dictionary) {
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
  return fb::TimeUnit::MILLISECOND;
}

flatbuffers::Offset<fb::Int> write_int(Builder& b, TypeId id) {
  const int width = make_type(id)->bit_width();
  return fb::CreateInt(b, width, is_signed_integer(id));
}

std::pair<fb::Type, flatbuffers::Offset<void>> write_type(Builder& b, const DataType& t) {
  switch (t.id) {
    case TypeId::Null:
      return {fb::Type::Null, fb::CreateNull(b).Union()};
    case TypeId::Boolean:
      return {fb::Type::Bool, fb::CreateBool(b).Union()};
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
      return {fb::Type::FloatingPoint, fb::CreateFloatingPoint(b, fb::Precision::HALF).Union()};
    case TypeId::Float32:
      return {fb::Type::FloatingPoint, fb::CreateFloatingPoint(b, fb::Precision::SINGLE).Union()};
    case TypeId::Float64:
      return {fb::Type::FloatingPoint, fb::CreateFloatingPoint(b, fb::Precision::DOUBLE).Union()};
    case TypeId::Date32:
      return {fb::Type::Date, fb::CreateDate(b, fb::DateUnit::DAY).Union()};
    case TypeId::Date64:
      return {fb::Type::Date, fb::CreateDate(b, fb::DateUnit::MILLISECOND).Union()};
    case TypeId::Time32:
      return {fb::Type::Time, fb::CreateTime(b, write_unit(t.unit), 32).Union()};
    case TypeId::Time64:
      return {fb::Type::Time, fb::CreateTime(b, write_unit(t.unit), 64).Union()};
    case TypeId::Timestamp: {
      auto tz = t.timezone.empty() ? flatbuffers::Offset<flatbuffers::String>() : b.CreateString(t.timezone);
      return {fb::Type::Timestamp, fb::CreateTimestamp(b, write_unit(t.unit), tz).Union()};
    }
    case TypeId::Duration:
      return {fb::Type::Duration, fb::CreateDuration(b, write_unit(t.unit)).Union()};
    case TypeId::Interval: {
      const fb::IntervalUnit unit = t.interval_unit == IntervalUnit::YearMonth ? fb::IntervalUnit::YEAR_MONTH
                                    : t.interval_unit == IntervalUnit::DayTime ? fb::IntervalUnit::DAY_TIME
                                                                               : fb::IntervalUnit::MONTH_DAY_NANO;
      return {fb::Type::Interval, fb::CreateInterval(b, unit).Union()};
    }
    case TypeId::Decimal32:
      return {fb::Type::Decimal, fb::CreateDecimal(b, t.precision, t.scale, 32).Union()};
    case TypeId::Decimal64:
      return {fb::Type::Decimal, fb::CreateDecimal(b, t.precision, t.scale, 64).Union()};
    case TypeId::Decimal128:
      return {fb::Type::Decimal, fb::CreateDecimal(b, t.precision, t.scale, 128).Union()};
    case TypeId::Decimal256:
      return {fb::Type::Decimal, fb::CreateDecimal(b, t.precision, t.scale, 256).Union()};
    case TypeId::Utf8:
      return {fb::Type::Utf8, fb::CreateUtf8(b).Union()};
    case TypeId::LargeUtf8:
      return {fb::Type::LargeUtf8, fb::CreateLargeUtf8(b).Union()};
    case TypeId::Utf8View:
      return {fb::Type::Utf8View, fb::CreateUtf8View(b).Union()};
    case TypeId::Binary:
      return {fb::Type::Binary, fb::CreateBinary(b).Union()};
    case TypeId::LargeBinary:
      return {fb::Type::LargeBinary, fb::CreateLargeBinary(b).Union()};
    case TypeId::BinaryView:
      return {fb::Type::BinaryView, fb::CreateBinaryView(b).Union()};
    case TypeId::FixedSizeBinary:
      return {fb::Type::FixedSizeBinary, fb::CreateFixedSizeBinary(b, t.byte_width).Union()};
    case TypeId::List:
      return {fb::Type::List, fb::CreateList(b).Union()};
    case TypeId::LargeList:
      return {fb::Type::LargeList, fb::CreateLargeList(b).Union()};
    case TypeId::ListView:
      return {fb::Type::ListView, fb::CreateListView(b).Union()};
    case TypeId::LargeListView:
      return {fb::Type::LargeListView, fb::CreateLargeListView(b).Union()};
    case TypeId::FixedSizeList:
      return {fb::Type::FixedSizeList, fb::CreateFixedSizeList(b, t.list_size).Union()};
    case TypeId::Struct:
      return {fb::Type::Struct_, fb::CreateStruct_(b).Union()};
    case TypeId::Map:
      return {fb::Type::Map, fb::CreateMap(b, t.keys_sorted).Union()};
    case TypeId::Union: {
      auto codes = b.CreateVector(t.type_codes);
      const fb::UnionMode mode = t.union_mode == UnionMode::Dense ? fb::UnionMode::Dense : fb::UnionMode::Sparse;
      return {fb::Type::Union, fb::CreateUnion(b, mode, codes).Union()};
    }
    case TypeId::RunEndEncoded:
      return {fb::Type::RunEndEncoded, fb::CreateRunEndEncoded(b).Union()};
    case TypeId::Dictionary:
      break;  // written by write_field
  }
  return {fb::Type::NONE, 0};
}

flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>> write_metadata(Builder& b,
                                                                                           const KeyValues& kvs) {
  if (kvs.empty()) return 0;
  std::vector<flatbuffers::Offset<fb::KeyValue>> out;
  for (const auto& [key, value] : kvs) out.push_back(fb::CreateKeyValue(b, b.CreateString(key), b.CreateString(value)));
  return b.CreateVector(out);
}

flatbuffers::Offset<fb::Field> write_field(Builder& b, const Field& field, int64_t& next_id) {
  const DataType* type = field.type.get();
  flatbuffers::Offset<fb::DictionaryEncoding> encoding = 0;
  if (type->id == TypeId::Dictionary) {
    auto index = write_int(b, type->index_type->id);
    encoding = fb::CreateDictionaryEncoding(b, next_id++, index, type->ordered);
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

Result<std::map<int64_t, TypePtr>> dictionary_value_types(const Schema& schema) {
  std::map<int64_t, TypePtr> out;
  for (const FieldPtr& field : schema.fields) OMBRIX_RETURN_NOT_OK(collect_dictionaries(*field->type, out));
  return out;
}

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
