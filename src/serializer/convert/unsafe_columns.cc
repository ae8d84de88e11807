/*
 * Picks a column writer for the type of each schema field, then hands the writers to
 * convert_columns, which reads the rows. Choosing is recursive: make maps a type to a writer, and
 * lists, structs, dictionaries and run-end types call back into it for their inner types. The type
 * alone decides a refusal, before a value is read, and the failure travels up unchanged through
 * OMBRIX_TRY. The outermost column name and the Int64Mode are passed down the whole way, so a
 * message names the column a user can see.
 */
#include "serializer/convert/unsafe_columns.h"

#include "serializer/convert/batch.h"

namespace ombrix::convert {

namespace {

using arrow::DataType;
using arrow::TypeId;

// Decimal texts are made digit by digit; a scale beyond any real precision
// would only make huge texts of zeros.
constexpr int32_t kMaxDecimalScale = 76;

// Spells out the kinds that make refuses by type. The default serves types refused for their
// shape, such as a list without a child or a run-end type without exactly two children.
const char* refused_type_name(TypeId id) {
  switch (id) {
    case TypeId::Binary:
      return "Binary";
    case TypeId::LargeBinary:
      return "LargeBinary";
    case TypeId::BinaryView:
      return "BinaryView";
    case TypeId::FixedSizeBinary:
      return "FixedSizeBinary";
    case TypeId::Interval:
      return "Interval";
    case TypeId::Union:
      return "Union";
    case TypeId::Decimal32:
      return "Decimal32";
    case TypeId::Decimal64:
      return "Decimal64";
    case TypeId::Decimal128:
      return "Decimal128";
    case TypeId::Decimal256:
      return "Decimal256";
    default:
      return arrow::type_name(id);
  }
}

// The detail follows the type name directly, so it must bring its own leading space: " with scale
// 77" gives "of type Decimal128 with scale 77".
base::Failure refusal(std::string_view column, const DataType& type, const std::string& detail = {}) {
  return base::Failure{"Unsafe serializer cannot convert column `" + std::string(column) + "` of type " +
                       refused_type_name(type.id) + detail};
}

using Made = base::Result<WriterPtr, base::Failure>;

// Declared early because list_of and writers_for call make, and make calls them in turn.
Made make(const DataType& type, std::string_view column, Int64Mode mode);

Made list_of(const DataType& type, std::string_view column, Int64Mode mode) {
  if (type.children.empty()) return refusal(column, type);
  OMBRIX_TRY(WriterPtr child, make(*type.children[0]->type, column, mode));
  return list_writer(std::move(child));
}

// Writers for every member, also those that a later one of the same name
// hides (they are read too, so they fail like the others); the winners are
// taken in plan order.
base::Result<std::vector<WriterPtr>, base::Failure> writers_for(const std::vector<arrow::FieldPtr>& fields,
                                                                const NamePlan& plan, std::string_view column,
                                                                Int64Mode mode) {
  // Indexed like fields, so that the plan's source numbers can be used on it directly.
  std::vector<WriterPtr> all;
  all.reserve(fields.size());
  for (const auto& field : fields) {
    // At the top level column is empty and the field's own name is used; deeper down the outer
    // name is kept, so a Binary member inside struct column `s` is reported as column `s`.
    OMBRIX_TRY(WriterPtr made, make(*field->type, column.empty() ? std::string_view(field->name) : column, mode));
    all.push_back(std::move(made));
  }
  std::vector<WriterPtr> chosen;
  chosen.reserve(plan.sources.size());
  // With sources {2, 1}, the writers of fields 2 and 1 are moved out in that order and writer 0 is
  // dropped with the vector. A source must not occur twice in the plan, since the second move
  // would yield a null writer.
  for (size_t source : plan.sources) chosen.push_back(std::move(all[source]));
  return chosen;
}

Made struct_of(const DataType& type, std::string_view column, Int64Mode mode) {
  NamePlan plan = plan_names(type.children, true);
  OMBRIX_TRY(std::vector<WriterPtr> fields, writers_for(type.children, plan, column, mode));
  return struct_writer(plan.shape, plan.sources, std::move(fields));
}

Made make(const DataType& type, std::string_view column, Int64Mode mode) {
  switch (type.id) {
    case TypeId::Null:
      return null_writer();
    case TypeId::Boolean:
      return boolean_writer();
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
      // These fit a JavaScript number exactly, so the mode is not consulted.
      return integer_writer(type.id, CellKind::Int64);
    case TypeId::Int64:
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
      if (mode != Int64Mode::Auto) return wide_integer_writer(type.id, mode);
      return integer_writer(type.id, CellKind::Int64);
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
      return integer_writer(type.id, CellKind::UInt64);
    case TypeId::UInt64:
      if (mode != Int64Mode::Auto) return wide_integer_writer(type.id, mode);
      return integer_writer(type.id, CellKind::UInt64);
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64:
      return number_writer(type.id);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View:
      return text_writer(type.id);
    case TypeId::Decimal128:
    case TypeId::Decimal256:
      // The bound holds on both sides: scales 76 and -76 pass, 77 and -77 are refused.
      if (type.scale > kMaxDecimalScale || type.scale < -kMaxDecimalScale) {
        return refusal(column, type, " with scale " + std::to_string(type.scale));
      }
      return decimal_writer(type.id, type.scale);
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::Map:  // a list of its entries, each an object of key and value
      return list_of(type, column, mode);
    case TypeId::Struct:
      return struct_of(type, column, mode);
    case TypeId::Dictionary: {
      if (!type.value_type) return refusal(column, type);
      // Text values get the writer that stores a selected entry once; other value types are
      // written out again for each row.
      if (is_text(type.value_type->id)) return dictionary_text_writer(type.value_type->id);
      OMBRIX_TRY(WriterPtr values, make(*type.value_type, column, mode));
      return dictionary_writer(std::move(values));
    }
    case TypeId::RunEndEncoded: {
      if (type.children.size() != 2) return refusal(column, type);
      // Child 1 holds the values; child 0 holds the run ends, which need no writer of their own.
      OMBRIX_TRY(WriterPtr values, make(*type.children[1]->type, column, mode));
      return run_end_writer(std::move(values));
    }
    default:  // Binary kinds, Interval, Union, Decimal32, Decimal64
      return refusal(column, type);
  }
}

}  // namespace

// The group must hold at least one batch, because the schema and the name plan come from the
// first.
base::Result<ConvertedBatch, base::Failure> convert_unsafe_batch(const BatchGroup& group, Int64Mode mode) {
  const auto& fields = group.front()->schema->fields;
  NamePlan plan = plan_names(fields, true);
  auto writers = writers_for(fields, plan, {}, mode);
  if (!writers.ok()) {
    // Nothing is read from a batch without rows, so nothing fails.
    if (row_count(group) > 0) return std::move(writers).error();
    // Keeps the planned keys, so an empty result still has its row shape, but carries no columns.
    return ConvertedBatch{0, plan.shape, {}};
  }
  return convert_columns(group, plan, std::move(writers).value());
}

// Wraps the batch in a group of one, so both entry points follow the same rules.
base::Result<ConvertedBatch, base::Failure> convert_unsafe_batch(const arrow::RecordBatch& batch, Int64Mode mode) {
  return convert_unsafe_batch(BatchGroup{std::make_shared<const arrow::RecordBatch>(batch)}, mode);
}

}  // namespace ombrix::convert
