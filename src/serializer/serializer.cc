#include "serializer/serializer.h"

#include "serializer/raw_serializer.h"

namespace ombrix {

BatchOutcome serialize_batch(SerializerKind kind, const std::shared_ptr<const arrow::RecordBatch>& batch) {
  switch (kind) {
    case SerializerKind::Raw:
      return serialize_raw_batch(batch);
    default:
      return std::string("serializer not built yet");
  }
}

}  // namespace ombrix
