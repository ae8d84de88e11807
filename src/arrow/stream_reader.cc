/*
 * Cuts a byte stream into messages with one loop, split_into, which both public functions share.
 * That loop bounds each declared length by the bytes left before it slices, and verifies the
 * metadata before it reads the body length out of it. split_stream gives the messages or the
 * fault, while read_stream feeds the messages in order to a single decoder, whose state carries
 * over from one message to the next.
 */
#include "arrow/stream_reader.h"

#include <flatbuffers/flatbuffers.h>

#include <cstring>
#include <string>

#include "arrow/schema_codec.h"

namespace ombrix::arrow {
namespace {

constexpr uint32_t kContinuation = 0xFFFFFFFFu;

int32_t read_i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Appends the messages of the stream to out until the end marker, the end of the bytes or a fault.
Result<void> split_into(const Buffer& stream, std::vector<IpcMessage>& out) {
  size_t pos = 0;
  const size_t size = stream.size();
  while (pos < size) {
    if (size - pos < 4) return make_error("IPC stream ends inside a message prefix");
    int32_t length = read_i32(stream.data() + pos);
    pos += 4;
    // The marker reads as -1 in a signed length, so it is recognised before the negative check
    // below; the real length then follows in the next 4 bytes.
    if (static_cast<uint32_t>(length) == kContinuation) {
      if (size - pos < 4) return make_error("IPC stream ends inside a message prefix");
      length = read_i32(stream.data() + pos);
      pos += 4;
    }
    if (length == 0) return {};  // end-of-stream marker
    if (length < 0) return make_error("IPC message declares a negative metadata length");
    if (static_cast<size_t>(length) > size - pos) return make_error("IPC stream ends inside message metadata");
    // Legacy framing leaves metadata 4 bytes off; flatbuffers need it aligned.
    Buffer metadata = stream.slice(pos, static_cast<size_t>(length)).aligned();
    pos += static_cast<size_t>(length);
    flatbuffers::Verifier verifier(metadata.data(), metadata.size());
    if (!fb::VerifyMessageBuffer(verifier))
      return make_error("IPC message metadata does not verify as an Arrow message");
    const int64_t body_length = fb::GetMessage(metadata.data())->bodyLength();
    // Comparing with the bytes left, not adding to pos, keeps a huge declared length from
    // overflowing. The sign is tested first because the cast would turn a negative length into a
    // large one.
    if (body_length < 0 || static_cast<uint64_t>(body_length) > size - pos) {
      return make_error("IPC stream ends inside a message body");
    }
    Buffer body = stream.slice(pos, static_cast<size_t>(body_length));
    pos += static_cast<size_t>(body_length);
    out.push_back({std::move(metadata), std::move(body)});
  }
  return {};
}

}  // namespace

Result<std::vector<IpcMessage>> split_stream(const Buffer& stream) {
  std::vector<IpcMessage> out;
  OMBRIX_RETURN_NOT_OK(split_into(stream, out));
  return out;
}

std::vector<Result<RecordBatch>> read_stream(const Buffer& stream) {
  std::vector<IpcMessage> messages;
  // The fault is held back, so messages cut before it are still decoded and its error comes last.
  const Result<void> framing = split_into(stream, messages);
  std::vector<Result<RecordBatch>> items;
  StreamDecoder decoder;
  for (const IpcMessage& m : messages) {
    Result<std::optional<RecordBatch>> item = decoder.push(m.metadata, m.body);
    if (!item.ok()) {
      items.push_back(std::move(item).error());
    } else if (item.value()) {
      items.push_back(std::move(*item.value()));
    }
  }
  if (!framing.ok()) items.push_back(framing.error());
  return items;
}

}  // namespace ombrix::arrow
