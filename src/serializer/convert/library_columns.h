// The Library rules: numbers stay numbers (unsigned 64-bit ones become
// BigInt; a mode other than Auto gives both 64-bit kinds its form),
// time-like values become text with their unit, lists become arrays,
// dictionary-encoded columns give the values their keys select, and other
// types become "<unsupported type>".
#pragma once

#include "arrow/array.h"
#include "kinds.h"
#include "serializer/convert/batch.h"
#include "serializer/convert/column.h"

namespace ombrix::convert {

inline constexpr char kUnsupportedText[] = "<unsupported type>";

// Never fails: what it cannot convert becomes "<unsupported type>". The
// batches of a group share one schema.
ConvertedBatch convert_library_batch(const BatchGroup& group, Int64Mode mode = Int64Mode::Auto);
ConvertedBatch convert_library_batch(const arrow::RecordBatch& batch, Int64Mode mode = Int64Mode::Auto);

}  // namespace ombrix::convert
