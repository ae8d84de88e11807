/*
 * Picks a writer for each distinct column name from the Arrow type of the field that supplies it,
 * then hands the writers and the batches to the shared column conversion. The choice depends on
 * where the values sit: at the top level, in a dictionary or in a list, since that decides how
 * nulls read beside unsupported values and which types are accepted. Types without a writer get
 * the constant placeholder text, so choosing has no failure path.
 */
#include "serializer/convert/library_columns.h"

#include "serializer/convert/batch.h"

namespace ombrix::convert {

namespace {

using arrow::DataType;
using arrow::TimeUnit;
using arrow::TypeId;

// Where a type's values sit decides how unsupported values and nulls read.
enum class Place {
  Column,      // a column: unsupported in every row, nulls included
  Dictionary,  // the values of a dictionary column: null keys stay null
  ListChild,   // list elements: a narrower set of types, nulls stay null
};

WriterPtr unsupported(Place place) { return constant_writer(kUnsupportedText, place == Place::Column); }

// Int64 is a number (the nearest one) and UInt64 a BigInt unless the mode
// asks for one form of both.
WriterPtr wide_writer(TypeId id, Int64Mode mode) {
  if (mode != Int64Mode::Auto) return wide_integer_writer(id, mode);
  if (id == TypeId::UInt64) return integer_writer(id, CellKind::BigUInt64);
  return number_writer(id);
}

// Types that convert as whole columns can still be unsupported here: Int8, UInt32, UInt64, the
// time-like types and nested lists all reach the default.
WriterPtr list_child_writer(const DataType& type, Int64Mode mode) {
  switch (type.id) {
    case TypeId::Boolean:
      return boolean_writer();
    case TypeId::Int64:
      return wide_writer(type.id, mode);
    case TypeId::Int32:
    case TypeId::UInt16:
    case TypeId::Float32:
    case TypeId::Float64:
      return number_writer(type.id);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View:
      return text_writer(type.id);
    default:
      return unsupported(Place::ListChild);
  }
}

WriterPtr writer_for(const DataType& type, Place place, Int64Mode mode) {
  switch (type.id) {
    case TypeId::Null:
      return null_writer();
    case TypeId::Boolean:
      return boolean_writer();
    case TypeId::Int64:
    case TypeId::UInt64:
      return wide_writer(type.id, mode);
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64:
    case TypeId::Date32:
    case TypeId::Date64:
      return number_writer(type.id);
    case TypeId::Timestamp:
    case TypeId::Duration:
      return time_text_writer(type.id, arrow::time_unit_suffix(type.unit, arrow::UnitSpelling::Symbol));
    case TypeId::Time32:
      // Arrow defines 32-bit times in seconds or milliseconds only, and 64-bit ones in
      // microseconds or nanoseconds; other pairings are treated as unsupported.
      if (type.unit != TimeUnit::Second && type.unit != TimeUnit::Millisecond) return unsupported(place);
      return time_text_writer(type.id, arrow::time_unit_suffix(type.unit, arrow::UnitSpelling::Symbol));
    case TypeId::Time64:
      if (type.unit != TimeUnit::Microsecond && type.unit != TimeUnit::Nanosecond) return unsupported(place);
      return time_text_writer(type.id, arrow::time_unit_suffix(type.unit, arrow::UnitSpelling::Symbol));
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View:
      return text_writer(type.id);
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
      if (type.children.empty()) return unsupported(place);
      // Elements go through the narrower choice, so a list of lists becomes an array whose
      // elements are the placeholder text.
      return list_writer(list_child_writer(*type.children[0]->type, mode));
    case TypeId::Dictionary:
      // Refusing a dictionary inside a dictionary also keeps the recursion below to one level.
      if (!type.value_type || place == Place::Dictionary) return unsupported(place);
      if (is_text(type.value_type->id)) return dictionary_text_writer(type.value_type->id);
      // Passing Place::Dictionary rather than the current place keeps null keys null even when the
      // value type is unsupported.
      return dictionary_writer(writer_for(*type.value_type, Place::Dictionary, mode));
    default:
      return unsupported(place);
  }
}

}  // namespace

ConvertedBatch convert_library_batch(const BatchGroup& group, Int64Mode mode) {
  // The group must hold at least one batch, and the first one's schema stands for all of them.
  const auto& fields = group.front()->schema->fields;
  NamePlan plan = plan_names(fields, false);
  std::vector<WriterPtr> writers;
  writers.reserve(plan.sources.size());
  // Writers follow the order of plan.sources, because writer k is run on column sources[k]. Fields
  // a, b, a give the names a, b and the sources 2, 1, so two writers are made and field 0 is not
  // converted.
  for (size_t source : plan.sources) writers.push_back(writer_for(*fields[source]->type, Place::Column, mode));
  return convert_columns(group, plan, std::move(writers));
}

ConvertedBatch convert_library_batch(const arrow::RecordBatch& batch, Int64Mode mode) {
  return convert_library_batch(BatchGroup{std::make_shared<const arrow::RecordBatch>(batch)}, mode);
}

}  // namespace ombrix::convert
