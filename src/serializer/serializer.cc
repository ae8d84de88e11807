#include "serializer/serializer.h"

#include "serializer/library_serializer.h"
#include "serializer/raw_serializer.h"
#include "serializer/unsafe_serializer.h"

namespace ombrix {

BatchOutcome serialize_batch(SerializerKind kind, const std::shared_ptr<const arrow::RecordBatch>& batch) {
  switch (kind) {
    case SerializerKind::Library:
      return serialize_library_batch(batch);
    case SerializerKind::Raw:
      return serialize_raw_batch(batch);
    case SerializerKind::Unsafe:
      break;
  }
  return serialize_unsafe_batch(batch);
}

}  // namespace ombrix
