/*
 * Plans which field feeds each distinct name, then fills one output column per name from a group
 * of batches. The plan's shape and sources are parallel lists, and convert_columns takes its
 * writers in that same order. Small groups are converted on the calling thread, larger ones
 * through run_parallel.
 */
#include "serializer/convert/batch.h"

#include <algorithm>
#include <unordered_map>

#include "serializer/convert/parallel.h"

namespace ombrix::convert {

namespace {

constexpr size_t kParallelRows = 2048;

}  // namespace

NamePlan plan_names(const std::vector<arrow::FieldPtr>& fields, bool sorted) {
  // The keys view the fields' own strings, which stay put while names grows and reallocates.
  std::unordered_map<std::string_view, size_t> position;  // name -> index into the plan
  std::vector<std::string> names;
  std::vector<size_t> sources;
  for (size_t f = 0; f < fields.size(); ++f) {
    const std::string& name = fields[f]->name;
    auto [it, inserted] = position.emplace(name, names.size());
    if (inserted) {
      names.push_back(name);
      sources.push_back(f);
    } else {
      // The name keeps its first position but takes the later field: a, b, a gives names a, b with
      // sources 2, 1.
      sources[it->second] = f;
    }
  }
  if (sorted) {
    // Indices are sorted rather than names, so that both lists get the same permutation: names b,
    // a with sources 0, 1 become a, b with 1, 0.
    std::vector<size_t> order(names.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // std::string compares as unsigned bytes: the byte order of UTF-8.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    std::vector<std::string> sorted_names;
    std::vector<size_t> sorted_sources;
    for (size_t k : order) {
      sorted_names.push_back(std::move(names[k]));
      sorted_sources.push_back(sources[k]);
    }
    names = std::move(sorted_names);
    sources = std::move(sorted_sources);
  }
  auto shape = std::make_shared<RowShape>();
  shape->names = std::move(names);
  return NamePlan{std::move(shape), std::move(sources)};
}

size_t row_count(const BatchGroup& group) {
  size_t rows = 0;
  for (const auto& batch : group) rows += static_cast<size_t>(batch->num_rows);
  return rows;
}

ConvertedBatch convert_columns(const BatchGroup& group, const NamePlan& plan, std::vector<WriterPtr> writers) {
  ConvertedBatch out;
  out.rows = row_count(group);
  out.shape = plan.shape;
  out.columns.resize(writers.size());
  // Each call touches only its own writer and its own slot of out.columns, sized beforehand, so
  // calls for different k need no lock.
  auto convert = [&](size_t k) {
    const size_t source = plan.sources[k];
    for (const auto& batch : group) {
      if (source < batch->columns.size() && batch->columns[source]) {
        writers[k]->add_range(*batch->columns[source], 0, batch->num_rows);
      } else {
        // A batch without this column still adds one null per row, which keeps later batches'
        // values on their rows.
        for (int64_t i = 0; i < batch->num_rows; ++i) writers[k]->add_null();
      }
    }
    out.columns[k] = writers[k]->finish();
  };
  // Handing columns to other threads costs more than small batches take.
  if (out.rows < kParallelRows) {
    for (size_t k = 0; k < writers.size(); ++k) convert(k);
  } else {
    run_parallel(writers.size(), convert);
  }
  return out;
}

}  // namespace ombrix::convert
