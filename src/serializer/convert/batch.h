// From a record batch to converted columns: which column gives each name's
// values, and the conversion of those columns on the pool.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "arrow/array.h"
#include "serializer/convert/column.h"
#include "serializer/convert/writers.h"

namespace ombrix::convert {

// The distinct names of a set of fields and, for each, the index of the
// field that gives its values: of several fields with one name the later
// wins. Names come in first-seen order, or sorted by byte order.
struct NamePlan {
  std::shared_ptr<const RowShape> shape;
  std::vector<size_t> sources;
};
NamePlan plan_names(const std::vector<arrow::FieldPtr>& fields, bool sorted);

// Batches of one schema converted as one: their rows follow each other.
using BatchGroup = std::vector<std::shared_ptr<const arrow::RecordBatch>>;

size_t row_count(const BatchGroup& group);

// Runs writers[k] over all rows of column plan.sources[k] of every batch,
// the columns in parallel on the pool when there are enough rows.
ConvertedBatch convert_columns(const BatchGroup& group, const NamePlan& plan, std::vector<WriterPtr> writers);

}  // namespace ombrix::convert
