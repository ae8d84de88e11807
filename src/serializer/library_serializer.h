// The Library serializer: one row object per row, by the system's own type
// rules (serializer/convert/library_columns.h).
#pragma once

#include <memory>

#include "serializer/serializer.h"

namespace ombrix {

// Never fails: unconvertible types become "<unsupported type>".
BatchOutcome serialize_library_batches(const BatchGroup& group);

}  // namespace ombrix
