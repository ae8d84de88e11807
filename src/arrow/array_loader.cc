#include "arrow/array_loader.h"

#include <cstring>
#include <limits>
#include <string>

#include "arrow/access.h"
#include "arrow/validate.h"

namespace ombrix::arrow {
namespace {

constexpr int64_t kMaxLength = std::numeric_limits<int32_t>::max();

// The verifier checks where a vector starts, not that its 8-byte elements are aligned, so
// elements are copied out rather than read in place.
template <class T, class V>
T element(const V* vector, size_t i) {
  T out;
  std::memcpy(&out, vector->Data() + i * sizeof(T), sizeof(T));
  return out;
}

class Loader {
 public:
  explicit Loader(const LoadSource& source) : s_(source) {
    if (const fb::BodyCompression* c = s_.batch.compression()) {
      codec_ = c->codec() == fb::CompressionType::ZSTD ? Codec::Zstd : Codec::Lz4Frame;
      codec_known_ = c->codec() == fb::CompressionType::ZSTD || c->codec() == fb::CompressionType::LZ4_FRAME;
      method_known_ = c->method() == fb::BodyCompressionMethod::BUFFER;
    }
  }

  Result<ArrayPtr> load(const Field& field, int depth);

 private:
  Result<Buffer> next_buffer();
  Result<void> load_buffers(ArrayData& a, size_t count);

  const LoadSource& s_;
  std::optional<Codec> codec_;
  bool codec_known_ = true;
  bool method_known_ = true;
  size_t node_ = 0;
  size_t buffer_ = 0;
  size_t variadic_ = 0;
};

Result<Buffer> Loader::next_buffer() {
  const auto* buffers = s_.batch.buffers();
  if (buffers == nullptr || buffer_ >= buffers->size()) return make_error("record batch has too few buffers");
  const auto b = element<fb::Buffer>(buffers, buffer_++);
  const int64_t offset = b.offset();
  const int64_t length = b.length();
  if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > s_.body.size() ||
      static_cast<uint64_t>(length) > s_.body.size() - static_cast<uint64_t>(offset)) {
    return make_error("buffer [" + std::to_string(offset) + ", +" + std::to_string(length) +
                      ") lies outside the message body of " + std::to_string(s_.body.size()) + " bytes");
  }
  Buffer out = s_.body.slice(static_cast<size_t>(offset), static_cast<size_t>(length));
  if (codec_) {
    if (!codec_known_) return make_error("unknown compression codec");
    if (!method_known_) return make_error("unknown body compression method");
    OMBRIX_TRY(out, decompress_buffer(*codec_, out));
  }
  // Typed access needs aligned values; a misaligned body is copied, an aligned one is not.
  return out.aligned();
}

Result<void> Loader::load_buffers(ArrayData& a, size_t count) {
  a.buffers.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    OMBRIX_TRY(Buffer b, next_buffer());
    a.buffers.push_back(std::move(b));
  }
  return {};
}

Result<ArrayPtr> Loader::load(const Field& field, int depth) {
  const auto* nodes = s_.batch.nodes();
  if (nodes == nullptr || node_ >= nodes->size()) return make_error("record batch has too few field nodes");
  const auto node = element<fb::FieldNode>(nodes, node_++);
  auto a = std::make_shared<ArrayData>();
  a->type = field.type;
  a->length = node.length();
  a->null_count = node.null_count();
  // A Null array's null count says nothing (writers send any number); it is its length.
  if (field.type->id == TypeId::Null) a->null_count = a->length;
  // Lengths beyond 32-bit offsets are refused: no server sends them, and a huge length of
  // a bufferless type (Null, run-end encoded) would only make consumers loop for ever.
  if (a->length < 0 || a->length > kMaxLength || a->null_count < 0 || a->null_count > a->length) {
    return make_error("field \"" + field.name + "\" has an invalid length or null count");
  }
  const DataType& t = *field.type;
  switch (t.id) {
    case TypeId::Null:
      break;
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Binary:
    case TypeId::LargeBinary:
      OMBRIX_RETURN_NOT_OK(load_buffers(*a, 3));
      break;
    case TypeId::Utf8View:
    case TypeId::BinaryView: {
      OMBRIX_RETURN_NOT_OK(load_buffers(*a, 2));
      const auto* counts = s_.batch.variadicBufferCounts();
      if (counts == nullptr || variadic_ >= counts->size())
        return make_error("view array without variadic buffer count");
      const int64_t n = element<int64_t>(counts, variadic_++);
      const auto* buffers = s_.batch.buffers();
      if (n < 0 || static_cast<uint64_t>(n) > buffers->size() - buffer_) {
        return make_error("view array declares " + std::to_string(n) + " data buffers that the batch does not have");
      }
      OMBRIX_RETURN_NOT_OK(load_buffers(*a, static_cast<size_t>(n)));
      break;
    }
    case TypeId::ListView:
    case TypeId::LargeListView:
      OMBRIX_RETURN_NOT_OK(load_buffers(*a, 3));
      break;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map:
      OMBRIX_RETURN_NOT_OK(load_buffers(*a, 2));
      break;
    case TypeId::FixedSizeList:
    case TypeId::Struct:
      OMBRIX_RETURN_NOT_OK(load_buffers(*a, 1));
      break;
    case TypeId::Union:
      // Before V5 a union had a validity bitmap of its own; it is read and dropped.
      if (s_.version < fb::MetadataVersion::V5) OMBRIX_RETURN_NOT_OK(next_buffer());
      OMBRIX_RETURN_NOT_OK(load_buffers(*a, t.union_mode == UnionMode::Dense ? 2 : 1));
      break;
    case TypeId::RunEndEncoded:
      break;
    default:  // fixed width, Boolean and Dictionary indices
      OMBRIX_RETURN_NOT_OK(load_buffers(*a, 2));
  }
  if (depth > 64) return make_error("arrays nested too deeply");
  for (const FieldPtr& child : t.children) {
    OMBRIX_TRY(ArrayPtr c, load(*child, depth + 1));
    a->children.push_back(std::move(c));
  }
  if (t.id == TypeId::Dictionary) {
    auto it = s_.dictionaries.find(t.dictionary_id);
    if (it == s_.dictionaries.end()) {
      return make_error("field \"" + field.name + "\" needs dictionary " + std::to_string(t.dictionary_id) +
                        ", which has not been received");
    }
    a->dictionary = it->second;
  }
  // Where every value is valid the bitmap may be absent or not; dropping it keeps checks cheap.
  if (a->null_count == 0 && !a->buffers.empty() && t.id != TypeId::Union) a->buffers[0] = Buffer();
  OMBRIX_RETURN_NOT_OK(validate_array(*a));
  return ArrayPtr(std::move(a));
}

}  // namespace

Result<std::vector<ArrayPtr>> load_arrays(const LoadSource& source, const std::vector<FieldPtr>& fields) {
  Loader loader(source);
  std::vector<ArrayPtr> out;
  out.reserve(fields.size());
  const int64_t rows = source.batch.length();
  for (const FieldPtr& field : fields) {
    OMBRIX_TRY(ArrayPtr a, loader.load(*field, 0));
    if (a->length != rows) {
      return make_error("column \"" + field->name + "\" has " + std::to_string(a->length) + " rows in a batch of " +
                        std::to_string(rows));
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace ombrix::arrow
