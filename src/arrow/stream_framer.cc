/*
 * Rebuilds a standalone IPC stream around each record batch whose bytes can be reused. push sorts
 * messages by header type: a schema or dictionary passes the decoder first and is then kept if its
 * bytes can be reused, while a reusable batch goes to frame_batch, which writes the kept messages
 * ahead of it. reencode_ switches this reuse off until a schema that can be kept arrives. Messages
 * must be pushed in stream order, since the decoder and the kept messages build on earlier ones.
 */
#include "arrow/stream_framer.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "arrow/schema_codec.h"

namespace ombrix::arrow {
namespace {

constexpr uint32_t kContinuation = 0xFFFFFFFFu;
constexpr size_t kAlign = 64;

// Rounds up to a multiple of 64: 64 stays 64, 65 becomes 128.
size_t align(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// The message when its metadata verifies, else null (the decoder reports why).
const fb::Message* peek(const Buffer& metadata) {
  flatbuffers::Verifier verifier(metadata.data(), metadata.size());
  if (metadata.empty() || !fb::VerifyMessageBuffer(verifier)) return nullptr;
  return fb::GetMessage(metadata.data());
}

// A body can be framed as it is when it has exactly the declared length and
// keeps the next message at 8-byte alignment.
bool passable(const fb::Message& message, size_t body_size) {
  return message.bodyLength() >= 0 && static_cast<uint64_t>(message.bodyLength()) == body_size && body_size % 8 == 0;
}

// Writes one framed message at pos, its body 64-byte aligned; gives the offset after it.
size_t put_message(uint8_t* base, size_t pos, const Buffer& metadata, const std::vector<Buffer>& body, size_t body_size,
                   size_t* body_start = nullptr) {
  // The body starts at the next 64-byte boundary and the gap is zeroed. With pos 0 and 200 bytes
  // of metadata, start is 256 and length is 248: the padding counts, the 8-byte prefix does not.
  const size_t start = align(pos + 8 + metadata.size());
  const int32_t length = static_cast<int32_t>(start - pos - 8);
  std::memcpy(base + pos, &kContinuation, 4);
  std::memcpy(base + pos + 4, &length, 4);
  std::memcpy(base + pos + 8, metadata.data(), metadata.size());
  std::memset(base + pos + 8 + metadata.size(), 0, start - pos - 8 - metadata.size());
  size_t at = start;
  for (const Buffer& piece : body) {
    // An empty piece may have no memory, and memcpy needs valid pointers even for zero bytes.
    if (piece.size()) std::memcpy(base + at, piece.data(), piece.size());
    at += piece.size();
  }
  if (body_start) *body_start = start;
  return start + body_size;
}

size_t framed_size(size_t pos, const Buffer& metadata, size_t body_size) {
  return align(pos + 8 + metadata.size()) + body_size;
}

}  // namespace

StreamFramer::Item StreamFramer::push(const Buffer& raw_metadata, const std::vector<Buffer>& body) {
  const Buffer metadata = raw_metadata.aligned();
  const fb::Message* message = peek(metadata);
  const size_t body_size = Buffer::total_size(body);
  const fb::MessageHeader kind = message ? message->header_type() : fb::MessageHeader::NONE;
  if (kind == fb::MessageHeader::RecordBatch && !reencode_ && !schema_.empty() && passable(*message, body_size)) {
    const fb::RecordBatch* header = message->header_as_RecordBatch();
    if (header != nullptr && header->compression() == nullptr) return frame_batch(metadata, body, body_size);
  }
  // An error returns here, before schema_, dictionaries_ or reencode_ change.
  OMBRIX_TRY(std::optional<RecordBatch> decoded, decoder_.push(metadata, Buffer::join(body)));
  if (decoded) return std::optional<Framed>(std::move(*decoded));
  if (kind == fb::MessageHeader::Schema) {
    // frame_batch writes the schema without a body, so a schema that came with one is not kept,
    // and later batches are then given decoded.
    schema_ = passable(*message, body_size) && body_size == 0 ? metadata : Buffer();
    dictionaries_.clear();
    reencode_ = schema_.empty();
  } else if (kind == fb::MessageHeader::DictionaryBatch) {
    const fb::DictionaryBatch* header = message->header_as_DictionaryBatch();
    const fb::RecordBatch* data = header->data();
    if (header->isDelta() || !passable(*message, body_size) || data->compression() != nullptr) {
      reencode_ = true;
      dictionaries_.clear();
    } else if (!reencode_) {
      Retained kept{header->id(), metadata, body, body_size};
      auto same =
          std::find_if(dictionaries_.begin(), dictionaries_.end(), [&](const Retained& d) { return d.id == kept.id; });
      if (same != dictionaries_.end()) {
        *same = std::move(kept);
      } else {
        dictionaries_.push_back(std::move(kept));
      }
    }
  }
  return std::optional<Framed>();
}

StreamFramer::Item StreamFramer::frame_batch(const Buffer& metadata, const std::vector<Buffer>& body,
                                             size_t body_size) {
  try {
    // The sizes must be added up in the order of the writes below, because padding depends on
    // position. A 200-byte schema ends at 256; 180 bytes of batch metadata then put the body at
    // 448; a 1000-byte body ends at 1448, and the end marker makes 1456.
    size_t size = framed_size(0, schema_, 0);
    for (const Retained& d : dictionaries_) size = framed_size(size, d.metadata, d.body_size);
    size = framed_size(size, metadata, body_size) + 8;
    Buffer out = allocate_(size);
    uint8_t* base = out.mutable_data();
    size_t pos = put_message(base, 0, schema_, {}, 0);
    for (const Retained& d : dictionaries_) pos = put_message(base, pos, d.metadata, d.body, d.body_size);
    size_t body_start = 0;
    // Taken before put_message moves pos: the batch metadata begins after its 8-byte prefix.
    const size_t metadata_at = pos + 8;
    pos = put_message(base, pos, metadata, body, body_size, &body_start);
    const uint32_t eos[2] = {kContinuation, 0};
    std::memcpy(base + pos, eos, 8);
    // Decoded from the framed bytes: what JavaScript receives is what was checked.
    OMBRIX_RETURN_NOT_OK(decoder_.push(out.slice(metadata_at, metadata.size()), out.slice(body_start, body_size)));
    return std::optional<Framed>(std::move(out));
  } catch (const std::bad_alloc&) {
    return make_error("out of memory while framing an IPC stream");
  }
}

}  // namespace ombrix::arrow
