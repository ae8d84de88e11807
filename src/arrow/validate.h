// Structural checks of an array against its buffers, so that accessors never read out of bounds.
#pragma once

#include "arrow/array.h"
#include "arrow/error.h"

namespace ombrix::arrow {

// Checks one array whose children have been checked already: buffer sizes, offsets
// (non-negative, monotonic, within their data), views (buffer index and range), union
// codes and offsets, run ends, and dictionary indices of valid entries.
Result<void> validate_array(const ArrayData& array);

}  // namespace ombrix::arrow
