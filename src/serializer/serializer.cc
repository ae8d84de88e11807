/*
 * Sends a group to one of two converters; every kind but Library, Raw included, takes the Unsafe
 * path.
 */
#include "serializer/serializer.h"

#include "serializer/library_serializer.h"
#include "serializer/unsafe_serializer.h"

namespace ombrix {

BatchOutcome serialize_row_batches(SerializerKind kind, const BatchGroup& group) {
  return kind == SerializerKind::Library ? serialize_library_batches(group) : serialize_unsafe_batches(group);
}

}  // namespace ombrix
