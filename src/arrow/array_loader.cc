#include "arrow/array_loader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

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

// Sizes beyond any real need stay representable: they only ever fail a comparison.
int64_t bytes_for(int64_t count, int64_t bits) {
  const __int128 bytes = (static_cast<__int128>(count) * bits + 7) / 8;
  return bytes > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                     : static_cast<int64_t>(bytes);
}

// The last of n + 1 offsets, or 0 where the buffer cannot hold them (validation reports that).
template <class T>
int64_t last_offset(const Buffer& offsets, int64_t n) {
  if (offsets.size() < static_cast<uint64_t>(n + 1) * sizeof(T)) return 0;
  T last;
  std::memcpy(&last, offsets.data() + n * sizeof(T), sizeof(T));
  return std::max<int64_t>(last, 0);
}

// Before any buffer is decompressed: each lies within the body, no two overlap (a shared
// range would let one small payload be decompressed into many buffers), and the lengths
// the compressed ones declare stay within the message cap.
Result<void> check_body_layout(const fb::RecordBatch& batch, const Buffer& body, bool compressed) {
  const auto* buffers = batch.buffers();
  if (buffers == nullptr) return {};
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(buffers->size());
  __int128 declared = 0;
  for (size_t i = 0; i < buffers->size(); ++i) {
    const auto b = element<fb::Buffer>(buffers, i);
    const int64_t offset = b.offset();
    const int64_t length = b.length();
    if (offset < 0 || length < 0 || static_cast<uint64_t>(offset) > body.size() ||
        static_cast<uint64_t>(length) > body.size() - static_cast<uint64_t>(offset)) {
      return make_error("buffer [" + std::to_string(offset) + ", +" + std::to_string(length) +
                        ") lies outside the message body of " + std::to_string(body.size()) + " bytes");
    }
    if (length == 0) continue;
    ranges.emplace_back(static_cast<uint64_t>(offset), static_cast<uint64_t>(offset + length));
    if (compressed) {
      if (length < 8) return make_error("compressed buffer shorter than its length prefix");
      int64_t claim;
      std::memcpy(&claim, body.data() + offset, 8);
      if (claim > 0) declared += claim;
    }
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].first < ranges[i - 1].second) {
      return make_error("two buffers overlap at byte " + std::to_string(ranges[i].first) + " of the message body");
    }
  }
  if (declared > kMaxDecompressedMessage) {
    const int64_t shown = declared > std::numeric_limits<int64_t>::max() ? std::numeric_limits<int64_t>::max()
                                                                         : static_cast<int64_t>(declared);
    return make_error("compressed buffers declare " + std::to_string(shown) + " bytes in total, more than the " +
                      std::to_string(kMaxDecompressedMessage) + " allowed for one message");
  }
  return {};
}

// No bound of the field's own (the data buffers of views may hold unreferenced bytes).
constexpr int64_t kAnySize = kMaxDecompressedMessage;

class Loader {
 public:
  explicit Loader(const LoadSource& source) : s_(source) {
    if (const fb::BodyCompression* c = s_.batch.compression()) {
      codec_ = c->codec() == fb::CompressionType::ZSTD ? Codec::Zstd : Codec::Lz4Frame;
      codec_known_ = c->codec() == fb::CompressionType::ZSTD || c->codec() == fb::CompressionType::LZ4_FRAME;
      method_known_ = c->method() == fb::BodyCompressionMethod::BUFFER;
    }
  }

  bool compressed() const { return codec_.has_value(); }
  Result<void> check_codec() const {
    if (!codec_known_) return make_error("unknown compression codec");
    if (!method_known_) return make_error("unknown body compression method");
    return {};
  }
  Result<ArrayPtr> load(const Field& field, int depth);

 private:
  Result<std::shared_ptr<ArrayData>> next_node(const Field& field);
  // The buffers of the field's layout, in the order the format lists them.
  Result<void> take_buffers(ArrayData& a, const Field& field);
  // The next buffer, which the field needs `need` bytes of.
  Result<Buffer> next_buffer(const Field& field, const char* role, int64_t need);
  Result<void> take(ArrayData& a, const Field& field, const char* role, int64_t need);
  // Where every value is valid the bitmap may be absent or not; it is neither decompressed
  // nor kept, which keeps checks cheap.
  Result<void> take_validity(ArrayData& a, const Field& field);
  template <class T>
  Result<void> take_binary(ArrayData& a, const Field& field);
  Result<void> take_views(ArrayData& a, const Field& field);
  Result<void> take_list_views(ArrayData& a, const Field& field);
  Result<void> take_union(ArrayData& a, const Field& field);
  Result<void> attach_dictionary(ArrayData& a, const Field& field) const;

  const LoadSource& s_;
  std::optional<Codec> codec_;
  bool codec_known_ = true;
  bool method_known_ = true;
  size_t node_ = 0;
  size_t buffer_ = 0;
  size_t variadic_ = 0;
};

Result<Buffer> Loader::next_buffer(const Field& field, const char* role, int64_t need) {
  const auto* buffers = s_.batch.buffers();
  if (buffers == nullptr || buffer_ >= buffers->size()) return make_error("record batch has too few buffers");
  const auto b = element<fb::Buffer>(buffers, buffer_++);
  // check_body_layout has placed every buffer within the body.
  Buffer out = s_.body.slice(static_cast<size_t>(b.offset()), static_cast<size_t>(b.length()));
  if (codec_) {
    OMBRIX_TRY(const int64_t declared, declared_length(out));
    // Writers pad buffers; a claim beyond the padded need is refused before allocating.
    const int64_t allowed = need >= kAnySize ? kAnySize : (need + 63) / 64 * 64;
    if (declared > allowed) {
      return make_error("field \"" + field.name + "\": its " + role + " buffer declares " + std::to_string(declared) +
                        " bytes decompressed where " + std::to_string(need) + " are needed");
    }
    OMBRIX_TRY(out, decompress_buffer(*codec_, out, allowed));
  }
  // Typed access needs aligned values; a misaligned body is copied, an aligned one is not.
  return out.aligned();
}

Result<void> Loader::take(ArrayData& a, const Field& field, const char* role, int64_t need) {
  OMBRIX_TRY(Buffer b, next_buffer(field, role, need));
  a.buffers.push_back(std::move(b));
  return {};
}

Result<void> Loader::take_validity(ArrayData& a, const Field& field) {
  if (a.null_count != 0) return take(a, field, "validity", bytes_for(a.length, 1));
  const auto* buffers = s_.batch.buffers();
  if (buffers == nullptr || buffer_ >= buffers->size()) return make_error("record batch has too few buffers");
  ++buffer_;
  a.buffers.emplace_back();
  return {};
}

template <class T>
Result<void> Loader::take_binary(ArrayData& a, const Field& field) {
  OMBRIX_RETURN_NOT_OK(take_validity(a, field));
  OMBRIX_RETURN_NOT_OK(take(a, field, "offsets", bytes_for(a.length + 1, sizeof(T) * 8)));
  return take(a, field, "data", last_offset<T>(a.buffers[1], a.length));
}

Result<void> Loader::take_views(ArrayData& a, const Field& field) {
  OMBRIX_RETURN_NOT_OK(take_validity(a, field));
  OMBRIX_RETURN_NOT_OK(take(a, field, "views", bytes_for(a.length, 128)));
  const auto* counts = s_.batch.variadicBufferCounts();
  if (counts == nullptr || variadic_ >= counts->size()) return make_error("view array without variadic buffer count");
  const int64_t count = element<int64_t>(counts, variadic_++);
  const auto* buffers = s_.batch.buffers();
  if (count < 0 || static_cast<uint64_t>(count) > buffers->size() - buffer_) {
    return make_error("view array declares " + std::to_string(count) + " data buffers that the batch does not have");
  }
  for (int64_t i = 0; i < count; ++i) OMBRIX_RETURN_NOT_OK(take(a, field, "data", kAnySize));
  return {};
}

Result<void> Loader::take_list_views(ArrayData& a, const Field& field) {
  const int64_t bits = field.type->id == TypeId::ListView ? 32 : 64;
  OMBRIX_RETURN_NOT_OK(take_validity(a, field));
  OMBRIX_RETURN_NOT_OK(take(a, field, "offsets", bytes_for(a.length, bits)));
  return take(a, field, "sizes", bytes_for(a.length, bits));
}

Result<void> Loader::take_union(ArrayData& a, const Field& field) {
  const int64_t n = a.length;
  // Before V5 a union had a validity bitmap of its own; it is read and dropped.
  if (s_.version < fb::MetadataVersion::V5) OMBRIX_RETURN_NOT_OK(next_buffer(field, "validity", bytes_for(n, 1)));
  OMBRIX_RETURN_NOT_OK(take(a, field, "type ids", n));
  if (field.type->union_mode == UnionMode::Dense) return take(a, field, "offsets", bytes_for(n, 32));
  return {};
}

Result<void> Loader::take_buffers(ArrayData& a, const Field& field) {
  const DataType& t = *field.type;
  switch (t.id) {
    case TypeId::Null:
    case TypeId::RunEndEncoded:
      return {};
    case TypeId::Utf8:
    case TypeId::Binary:
      return take_binary<int32_t>(a, field);
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      return take_binary<int64_t>(a, field);
    case TypeId::Utf8View:
    case TypeId::BinaryView:
      return take_views(a, field);
    case TypeId::ListView:
    case TypeId::LargeListView:
      return take_list_views(a, field);
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::Map:
      OMBRIX_RETURN_NOT_OK(take_validity(a, field));
      return take(a, field, "offsets", bytes_for(a.length + 1, t.id == TypeId::LargeList ? 64 : 32));
    case TypeId::FixedSizeList:
    case TypeId::Struct:
      return take_validity(a, field);
    case TypeId::Union:
      return take_union(a, field);
    default:  // fixed width, Boolean and Dictionary indices
      OMBRIX_RETURN_NOT_OK(take_validity(a, field));
      return take(a, field, "values", bytes_for(a.length, t.bit_width()));
  }
}

Result<std::shared_ptr<ArrayData>> Loader::next_node(const Field& field) {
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
  return a;
}

Result<void> Loader::attach_dictionary(ArrayData& a, const Field& field) const {
  const DataType& t = *field.type;
  auto it = s_.dictionaries.find(t.dictionary_id);
  if (it == s_.dictionaries.end()) {
    return make_error("field \"" + field.name + "\" needs dictionary " + std::to_string(t.dictionary_id) +
                      ", which has not been received");
  }
  a.dictionary = it->second;
  return {};
}

Result<ArrayPtr> Loader::load(const Field& field, int depth) {
  OMBRIX_TRY(std::shared_ptr<ArrayData> a, next_node(field));
  OMBRIX_RETURN_NOT_OK(take_buffers(*a, field));
  if (depth > 64) return make_error("arrays nested too deeply");
  for (const FieldPtr& child : field.type->children) {
    OMBRIX_TRY(ArrayPtr c, load(*child, depth + 1));
    a->children.push_back(std::move(c));
  }
  if (field.type->id == TypeId::Dictionary) OMBRIX_RETURN_NOT_OK(attach_dictionary(*a, field));
  OMBRIX_RETURN_NOT_OK(validate_array(*a));
  return ArrayPtr(std::move(a));
}

}  // namespace

Result<std::vector<ArrayPtr>> load_arrays(const LoadSource& source, const std::vector<FieldPtr>& fields) {
  Loader loader(source);
  OMBRIX_RETURN_NOT_OK(loader.check_codec());
  OMBRIX_RETURN_NOT_OK(check_body_layout(source.batch, source.body, loader.compressed()));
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
