/*
 * Encodes one record batch as a complete stream: schema, dictionaries, batch and end marker. Work
 * runs in two passes. The first walks the arrays and builds a MessagePlan per message, which
 * records sizes and source pointers but copies no column data; the second allocates the output
 * once at its exact size and fills it. The source arrays must therefore stay alive and unchanged
 * until the last message is written. Slices are written as arrays that start at zero, and the
 * arrays are expected to be consistent with their buffers, since nothing here measures those.
 */
#include "arrow/writer.h"

#include <flatbuffers/flatbuffers.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "arrow/access.h"
#include "arrow/schema_codec.h"

namespace ombrix::arrow {
namespace {

constexpr size_t kAlign = 64;
constexpr uint32_t kContinuation = 0xFFFFFFFFu;

// Rounds up to a multiple of 64: 0 stays 0, 1 gives 64 and 65 gives 128.
size_t pad(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// How one body buffer is produced from the source: copied, or rebased where a slice
// cannot be copied as is (bitmaps at a bit offset, offsets that must start at zero).
enum class PieceKind { Copy, Bits, Offsets32, Offsets64 };

// src borrows memory from the source array, and size counts the bytes written before padding.
struct Piece {
  PieceKind kind;
  const uint8_t* src;
  int64_t first;  // Bits: first bit; Offsets: the value subtracted
  int64_t count;  // Bits: bits; Offsets: values
  size_t size;
};

// Nodes and buffers are listed depth first, each parent before its children, because a reader
// matches them to the schema by order alone. The variadic counts follow the same walk.
struct MessagePlan {
  std::vector<fb::FieldNode> nodes;
  std::vector<fb::Buffer> buffers;
  std::vector<Piece> pieces;
  std::vector<int64_t> variadic_counts;
  size_t body_length = 0;

  // The only place that appends to buffers and pieces, which keeps them parallel: write_message
  // finds the target of piece i in buffer i. The recorded size excludes the padding, while the
  // next buffer starts after it. Sizes 10 and 70 get offsets 0 and 64, and a body length of 192.
  void add(const Piece& piece) {
    buffers.emplace_back(static_cast<int64_t>(body_length), static_cast<int64_t>(piece.size));
    pieces.push_back(piece);
    body_length += pad(piece.size);
  }
  void add_copy(const uint8_t* src, size_t size) { add({PieceKind::Copy, src, 0, 0, size}); }
  void add_bits(const uint8_t* src, int64_t first, int64_t count) {
    add({PieceKind::Bits, src, first, count, static_cast<size_t>((count + 7) / 8)});
  }
};

int64_t count_nulls(const ArrayData& a) {
  // A negative count means that it is not known yet, and the bitmap is counted over this slice
  // only.
  if (a.null_count >= 0) return a.null_count;
  int64_t nulls = 0;
  const uint8_t* bits = a.buffers[0].data();
  for (int64_t i = 0; i < a.length; ++i) nulls += !get_bit(bits, a.offset + i);
  return nulls;
}

// The offsets rebased to start at zero; the range of child values or bytes they cover.
template <class T>
std::pair<int64_t, int64_t> add_offsets(MessagePlan& plan, const ArrayData& a) {
  const PieceKind kind = sizeof(T) == 4 ? PieceKind::Offsets32 : PieceKind::Offsets64;
  const int64_t n = a.length;
  // An empty array may have no offsets buffer. The null source then makes write_piece put zeros,
  // so the message still carries the one offset that length 0 calls for.
  const T* off = a.buffers[1].empty() ? nullptr : a.buffers[1].as<T>() + a.offset;
  const int64_t first = off ? off[0] : 0;
  const int64_t last = off ? off[n] : 0;
  // Offsets 5, 8, 12 of a two-entry slice are planned with 5 to subtract and come out as 0, 3, 7.
  // The returned range 5 to 12 tells the caller which bytes or child values to write.
  plan.add({kind, reinterpret_cast<const uint8_t*>(off), first, n + 1, sizeof(T) * static_cast<size_t>(n + 1)});
  return {first, last};
}

Result<void> add_array(MessagePlan& plan, const ArrayData& a);

Result<void> add_children(MessagePlan& plan, const ArrayData& a, int64_t offset, int64_t length) {
  // The temporary slice is gone after each step while the plan keeps pointers into its buffers, so
  // slice has to share the child's memory.
  for (const ArrayPtr& child : a.children) OMBRIX_RETURN_NOT_OK(add_array(plan, *slice(child, offset, length)));
  return {};
}

Result<void> add_whole_children(MessagePlan& plan, const ArrayData& a) {
  for (const ArrayPtr& child : a.children) OMBRIX_RETURN_NOT_OK(add_array(plan, *child));
  return {};
}

// Unions get no validity buffer and a null count of 0. Dense offsets are copied unchanged and
// point anywhere in the children, which are therefore written whole; sparse children run parallel
// to the type ids and are cut to the same range.
Result<void> add_union(MessagePlan& plan, const ArrayData& a) {
  const int64_t o = a.offset;
  const int64_t n = a.length;
  plan.nodes.emplace_back(n, 0);
  plan.add_copy(a.buffers[0].data() + o, static_cast<size_t>(n));
  if (a.type->union_mode == UnionMode::Dense) {
    plan.add_copy(a.buffers[1].data() + o * 4, static_cast<size_t>(n) * 4);
    return add_whole_children(plan, a);
  }
  return add_children(plan, a, o, n);
}

Result<void> add_run_end_encoded(MessagePlan& plan, const ArrayData& a) {
  // Run ends are positions from the start of the whole array. Writing the children whole is right
  // only at offset 0; a slice would need its ends cut and rebased.
  if (a.offset != 0) return make_error("a sliced run-end encoded array cannot be written");
  plan.nodes.emplace_back(a.length, 0);
  return add_whole_children(plan, a);
}

template <class T>
void add_binary(MessagePlan& plan, const ArrayData& a) {
  auto [first, last] = add_offsets<T>(plan, a);
  plan.add_copy(a.buffers[2].data() + first, static_cast<size_t>(last - first));
}

template <class T>
Result<void> add_list(MessagePlan& plan, const ArrayData& a) {
  auto [first, last] = add_offsets<T>(plan, a);
  return add_children(plan, a, first, last - first);
}

void add_views(MessagePlan& plan, const ArrayData& a) {
  plan.add_copy(a.buffers[1].data() + a.offset * 16, static_cast<size_t>(a.length) * 16);
  // Views hold a buffer number and an offset, so the data buffers go out whole and in order, even
  // for a small slice. Their number varies by array and is recorded for the reader, which could
  // not tell otherwise where the next column's buffers begin.
  for (size_t i = 2; i < a.buffers.size(); ++i) plan.add_copy(a.buffers[i].data(), a.buffers[i].size());
  plan.variadic_counts.push_back(static_cast<int64_t>(a.buffers.size() - 2));
}

// Offsets are copied without rebasing, as views need not be in order, so the child must be written
// whole for them to stay true.
Result<void> add_list_views(MessagePlan& plan, const ArrayData& a) {
  const size_t width = a.type->id == TypeId::ListView ? 4 : 8;
  plan.add_copy(a.buffers[1].data() + a.offset * width, static_cast<size_t>(a.length) * width);
  plan.add_copy(a.buffers[2].data() + a.offset * width, static_cast<size_t>(a.length) * width);
  return add_whole_children(plan, a);
}

// The buffers after the validity bitmap, then the children.
Result<void> add_values(MessagePlan& plan, const ArrayData& a) {
  const DataType& t = *a.type;
  const int64_t o = a.offset;
  const int64_t n = a.length;
  switch (t.id) {
    case TypeId::Boolean:
      plan.add_bits(a.buffers[1].data(), o, n);
      return {};
    case TypeId::Utf8:
    case TypeId::Binary:
      add_binary<int32_t>(plan, a);
      return {};
    case TypeId::LargeUtf8:
    case TypeId::LargeBinary:
      add_binary<int64_t>(plan, a);
      return {};
    case TypeId::Utf8View:
    case TypeId::BinaryView:
      add_views(plan, a);
      return {};
    case TypeId::List:
    case TypeId::Map:
      return add_list<int32_t>(plan, a);
    case TypeId::LargeList:
      return add_list<int64_t>(plan, a);
    case TypeId::ListView:
    case TypeId::LargeListView:
      return add_list_views(plan, a);
    case TypeId::FixedSizeList:
      // Offset and length are scaled to child values: with lists of 3, offset 2 and length 4 take
      // 12 child values from position 6.
      return add_children(plan, a, o * t.list_size, n * t.list_size);
    case TypeId::Struct:
      return add_children(plan, a, o, n);
    default: {
      // Fixed width values and dictionary indices.
      const size_t width = static_cast<size_t>(t.bit_width() / 8);
      if (width == 0) return make_error("cannot write arrays of type " + t.to_string());
      plan.add_copy(a.buffers[1].data() + o * width, static_cast<size_t>(n) * width);
      return {};
    }
  }
}

Result<void> add_array(MessagePlan& plan, const ArrayData& a) {
  const DataType& t = *a.type;
  switch (t.id) {
    case TypeId::Null:
      // A Null array has a node in which each entry counts as null, and no buffers.
      plan.nodes.emplace_back(a.length, a.length);
      return {};
    case TypeId::Union:
      return add_union(plan, a);
    case TypeId::RunEndEncoded:
      return add_run_end_encoded(plan, a);
    default:
      break;
  }
  const int64_t nulls = count_nulls(a);
  if (nulls != 0 && a.buffers[0].empty()) return make_error(t.to_string() + " array has nulls but no validity bitmap");
  plan.nodes.emplace_back(a.length, nulls);
  if (nulls == 0) {
    // Without nulls the bitmap is left empty, even if the source has one. Its entry must still be
    // listed, or the reader would take the values buffer for the bitmap.
    plan.add_copy(nullptr, 0);
  } else {
    plan.add_bits(a.buffers[0].data(), a.offset, a.length);
  }
  return add_values(plan, a);
}

// Dictionaries in the order the schema numbers them; nested ones are written before the
// dictionaries whose values refer to them.
Result<void> collect_dictionaries(const ArrayData& a, int64_t& next_id,
                                  std::vector<std::pair<int64_t, ArrayPtr>>& out) {
  if (a.type->id == TypeId::Dictionary) {
    if (a.dictionary == nullptr) return make_error("dictionary array without a dictionary");
    // The id is taken before the recursion and the entry is added after it. A dictionary whose
    // values are themselves dictionary encoded gets id 0 and the inner one id 1, and they are
    // written in the order 1, 0. The numbers must agree with those in the schema message.
    const int64_t id = next_id++;
    OMBRIX_RETURN_NOT_OK(collect_dictionaries(*a.dictionary, next_id, out));
    out.emplace_back(id, a.dictionary);
    return {};
  }
  for (const ArrayPtr& child : a.children) OMBRIX_RETURN_NOT_OK(collect_dictionaries(*child, next_id, out));
  return {};
}

struct EncodedMessage {
  flatbuffers::DetachedBuffer metadata;
  MessagePlan plan;
};

// The vectors are built before the table because FlatBuffers does not allow nesting inside an open
// table. A variadic offset of 0 leaves that field out when no view arrays were planned.
flatbuffers::Offset<fb::RecordBatch> write_record_batch(flatbuffers::FlatBufferBuilder& b, int64_t length,
                                                        const MessagePlan& plan) {
  auto nodes = b.CreateVectorOfStructs(plan.nodes);
  auto buffers = b.CreateVectorOfStructs(plan.buffers);
  auto variadic = plan.variadic_counts.empty() ? 0 : b.CreateVector(plan.variadic_counts);
  return fb::CreateRecordBatch(b, length, nodes, buffers, 0, variadic);
}

EncodedMessage finish(flatbuffers::FlatBufferBuilder& b, fb::MessageHeader kind, flatbuffers::Offset<void> header,
                      MessagePlan plan) {
  // The body length goes into the metadata, so the plan must be complete by now; a schema passes
  // an empty plan and has no body.
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion::V5, kind, header, static_cast<int64_t>(plan.body_length)));
  return {b.Release(), std::move(plan)};
}

void write_piece(uint8_t* dst, const Piece& p) {
  switch (p.kind) {
    case PieceKind::Copy:
      if (p.size) std::memcpy(dst, p.src, p.size);
      return;
    case PieceKind::Bits: {
      // Whole bytes are skipped first, then the remaining 0 to 7 bits are shifted out. For first 3
      // and count 10, two bytes are written, each from the upper 5 bits of one source byte and the
      // lower 3 of the next.
      const uint8_t* src = p.src + (p.first >> 3);
      const int shift = static_cast<int>(p.first & 7);
      if (shift == 0) {
        std::memcpy(dst, src, p.size);
        return;
      }
      // The index, counted from src, of the last source byte that holds a wanted bit. In the
      // example it is 1, so the second output byte takes zeros for its upper part instead of
      // reading a byte that may lie past the bitmap.
      const size_t last_src = static_cast<size_t>((p.first + p.count - 1) >> 3) - static_cast<size_t>(p.first >> 3);
      for (size_t j = 0; j < p.size; ++j) {
        const unsigned hi = j + 1 <= last_src ? src[j + 1] : 0;
        dst[j] = static_cast<uint8_t>((src[j] >> shift) | (hi << (8 - shift)));
      }
      return;
    }
    case PieceKind::Offsets32: {
      auto* out = reinterpret_cast<int32_t*>(dst);
      const auto* in = reinterpret_cast<const int32_t*>(p.src);
      const int32_t base = static_cast<int32_t>(p.first);
      if (in == nullptr) {
        std::memset(out, 0, p.size);
      } else {
        for (int64_t i = 0; i < p.count; ++i) out[i] = in[i] - base;
      }
      return;
    }
    case PieceKind::Offsets64: {
      auto* out = reinterpret_cast<int64_t*>(dst);
      const auto* in = reinterpret_cast<const int64_t*>(p.src);
      if (in == nullptr) {
        std::memset(out, 0, p.size);
      } else {
        for (int64_t i = 0; i < p.count; ++i) out[i] = in[i] - p.first;
      }
      return;
    }
  }
}

// Both parts are multiples of 64, so each message and each body buffer starts at a multiple of 64
// from the start of the stream.
size_t framed_size(const EncodedMessage& m) { return pad(8 + m.metadata.size()) + m.plan.body_length; }

uint8_t* write_message(uint8_t* out, const EncodedMessage& m) {
  // The 8 bytes are the marker and the length, and the declared length includes the padding.
  // Metadata of 200 bytes makes 208, padded to 256, so the length is 248 and the body starts at
  // byte 256.
  const size_t meta_padded = pad(8 + m.metadata.size()) - 8;
  const uint32_t marker = kContinuation;
  const int32_t length = static_cast<int32_t>(meta_padded);
  std::memcpy(out, &marker, 4);
  std::memcpy(out + 4, &length, 4);
  std::memcpy(out + 8, m.metadata.data(), m.metadata.size());
  std::memset(out + 8 + m.metadata.size(), 0, meta_padded - m.metadata.size());
  uint8_t* body = out + 8 + meta_padded;
  for (size_t i = 0; i < m.plan.pieces.size(); ++i) {
    const Piece& piece = m.plan.pieces[i];
    uint8_t* dst = body + m.plan.buffers[i].offset();
    write_piece(dst, piece);
    // Clears the gap up to the next buffer, so the padding does not depend on what the output
    // memory held.
    std::memset(dst + piece.size, 0, pad(piece.size) - piece.size);
  }
  return body + m.plan.body_length;
}

Result<Bytes> write_all(const RecordBatch& batch) {
  if (batch.schema == nullptr) return make_error("record batch without a schema");
  if (batch.columns.size() != batch.schema->fields.size())
    return make_error("record batch columns do not match its schema");
  std::vector<EncodedMessage> messages;
  {
    flatbuffers::FlatBufferBuilder b;
    auto schema = write_schema(b, *batch.schema);
    messages.push_back(finish(b, fb::MessageHeader::Schema, schema.Union(), {}));
  }
  int64_t next_id = 0;
  std::vector<std::pair<int64_t, ArrayPtr>> dictionaries;
  // The counter runs on across columns, which keeps ids unique within the stream.
  for (const ArrayPtr& column : batch.columns)
    OMBRIX_RETURN_NOT_OK(collect_dictionaries(*column, next_id, dictionaries));
  // Dictionaries precede the batch, because a reader needs them to resolve its indices. Each is
  // written in full, with the delta flag false.
  for (const auto& [id, values] : dictionaries) {
    MessagePlan plan;
    OMBRIX_RETURN_NOT_OK(add_array(plan, *values));
    flatbuffers::FlatBufferBuilder b;
    auto data = write_record_batch(b, values->length, plan);
    auto header = fb::CreateDictionaryBatch(b, id, data, false);
    messages.push_back(finish(b, fb::MessageHeader::DictionaryBatch, header.Union(), std::move(plan)));
  }
  {
    MessagePlan plan;
    for (const ArrayPtr& column : batch.columns) {
      // The batch message has a single row count, and a column of another length would contradict
      // it.
      if (column->length != batch.num_rows) return make_error("column length differs from the batch's row count");
      OMBRIX_RETURN_NOT_OK(add_array(plan, *column));
    }
    flatbuffers::FlatBufferBuilder b;
    auto header = write_record_batch(b, batch.num_rows, plan);
    messages.push_back(finish(b, fb::MessageHeader::RecordBatch, header.Union(), std::move(plan)));
  }
  // The total must match what write_message advances by, as the writes below do not check for the
  // end of the output.
  size_t total = 8;  // end-of-stream marker
  for (const EncodedMessage& m : messages) total += framed_size(m);
  Bytes out(total);
  uint8_t* pos = out.data();
  for (const EncodedMessage& m : messages) pos = write_message(pos, m);
  const uint32_t eos[2] = {kContinuation, 0};
  std::memcpy(pos, eos, 8);
  return out;
}

}  // namespace

Result<Bytes> write_stream(const RecordBatch& batch) {
  try {
    return write_all(batch);
  } catch (const std::bad_alloc&) {
    // Memory can run out in either pass; the exception becomes an ordinary error, so callers have
    // one failure path for it. Other exceptions pass through.
    return make_error("out of memory while writing an IPC stream");
  }
}

}  // namespace ombrix::arrow
