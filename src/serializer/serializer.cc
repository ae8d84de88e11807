#include "serializer/serializer.h"

#include "serializer/library_serializer.h"
#include "serializer/raw_serializer.h"
#include "serializer/unsafe_serializer.h"

namespace ombrix {

BatchOutcome serialize_batches(SerializerKind kind, const BatchGroup& group) {
  switch (kind) {
    case SerializerKind::Library:
      return serialize_library_batches(group);
    case SerializerKind::Raw:
      return serialize_raw_batch(group.front());
    case SerializerKind::Unsafe:
      break;
  }
  return serialize_unsafe_batches(group);
}

}  // namespace ombrix
