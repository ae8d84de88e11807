// Appends one array to another of the same type; used for delta dictionary batches.
#pragma once

#include "arrow/array.h"
#include "arrow/error.h"

namespace ombrix::arrow {

// Flat types only (fixed width, Boolean, Null, Utf8, Binary and their large forms);
// nested and view types are refused. Copies both inputs.
Result<ArrayPtr> concatenate(const ArrayData& first, const ArrayData& second);

}  // namespace ombrix::arrow
