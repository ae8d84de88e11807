// Builders of Arrow IPC messages for the native tests: batches made in C++, written by our
// writer, split into messages that a test can take apart, damage and put back together.
#pragma once

#include <flatbuffers/flatbuffers.h>

#include <cstring>
#include <string>
#include <vector>

#include "arrow/Message_generated.h"
#include "arrow/access.h"
#include "arrow/decoder.h"
#include "arrow/stream_reader.h"
#include "arrow/writer.h"

namespace ombrix::arrow::testing {

namespace fb = org::apache::arrow::flatbuf;

// Copies `size` bytes, so a test may pass a local vector or string that goes away afterwards.
inline Buffer bytes_of(const void* data, size_t size) { return Buffer::copy_of(data, size); }

// Copies the values unchanged, so T must have the in-memory layout of `type`; bool is out, since
// std::vector<bool> has no data(). An empty `valid` means no bitmap and no nulls; otherwise it
// needs one entry per value, as the length comes from `values` alone.
template <class T>
ArrayPtr fixed_array(TypePtr type, const std::vector<T>& values, const std::vector<bool>& valid = {}) {
  auto a = std::make_shared<ArrayData>();
  a->type = std::move(type);
  a->length = static_cast<int64_t>(values.size());
  Buffer bits;
  if (!valid.empty()) {
    // Rounded up to whole bytes: 9 entries need (9 + 7) / 8 = 2 bytes.
    std::vector<uint8_t> b((valid.size() + 7) / 8, 0);
    for (size_t i = 0; i < valid.size(); ++i) {
      // Lowest bit first, set for a valid value: entry 10 is bit 2 of byte 1, mask 4.
      if (valid[i]) b[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
      a->null_count += !valid[i];
    }
    bits = bytes_of(b.data(), b.size());
  }
  a->buffers = {bits, bytes_of(values.data(), values.size() * sizeof(T))};
  return a;
}

// Makes an array without nulls. The values {"ab", "", "c"} give the data "abc" and the offsets 0,
// 2, 2, 3.
inline ArrayPtr utf8_array(const std::vector<std::string>& values) {
  auto a = std::make_shared<ArrayData>();
  a->type = make_type(TypeId::Utf8);
  a->length = static_cast<int64_t>(values.size());
  // The leading 0 lets value i span offsets i to i + 1, and gives an empty array its one offset.
  std::vector<int32_t> offsets{0};
  std::string data;
  for (const auto& v : values) {
    data += v;
    offsets.push_back(static_cast<int32_t>(data.size()));
  }
  a->buffers = {Buffer(), bytes_of(offsets.data(), offsets.size() * 4), bytes_of(data.data(), data.size())};
  return a;
}

// The indices are not checked against the length of `values`.
inline ArrayPtr dictionary_array(const std::vector<int32_t>& indices, ArrayPtr values) {
  // Reads values->type before the next statement moves `values` away.
  auto a = std::make_shared<ArrayData>(*fixed_array(dictionary_type(make_type(TypeId::Int32), values->type), indices));
  a->dictionary = std::move(values);
  return a;
}

// Columns should be equally long: nothing compares them, and the last one sets num_rows.
inline RecordBatch make_batch(std::vector<std::pair<std::string, ArrayPtr>> columns) {
  auto schema = std::make_shared<Schema>();
  RecordBatch batch;
  for (auto& [name, array] : columns) {
    schema->fields.push_back(make_field(name, array->type));
    batch.num_rows = array->length;
    batch.columns.push_back(array);
  }
  batch.schema = schema;
  return batch;
}

// Gives an empty vector when writing or splitting fails, so check the size before indexing.
inline std::vector<IpcMessage> messages_of(const RecordBatch& batch) {
  auto bytes = write_stream(batch);
  if (!bytes.ok()) return {};
  auto copy = Buffer::copy_of(bytes.value().data(), bytes.value().size());
  auto messages = split_stream(copy);
  return messages.ok() ? messages.value() : std::vector<IpcMessage>{};
}

// A RecordBatch or DictionaryBatch message taken apart.
struct BatchParts {
  // Decides which header put_together writes; `id` and `delta` count only when this is true.
  bool dictionary = false;
  int64_t id = 0;
  bool delta = false;
  int64_t length = 0;
  std::vector<fb::FieldNode> nodes;
  // Offsets are relative to the start of `body` and do not follow when a test resizes it.
  std::vector<fb::Buffer> buffers;
  std::vector<int64_t> variadic;
  // For a test to set: take_apart does not read it, and put_together declares the codec without
  // compressing the body.
  int compression = -1;  // fb::CompressionType, or -1 for none
  std::string body;
  fb::MetadataVersion version = fb::MetadataVersion::V5;

  // Where buffer i of the body lies, for damaging it.
  template <class T>
  T* buffer_as(size_t i) {
    // Unchecked: `i` must be below buffers.size(), and resizing `body` invalidates the pointer.
    return reinterpret_cast<T*>(body.data() + buffers[i].offset());
  }
};

// Takes only messages with a RecordBatch or DictionaryBatch header; for others `rb` would stay
// null. All parts are copies, so they outlive `m`.
inline BatchParts take_apart(const IpcMessage& m) {
  BatchParts p;
  const fb::Message* msg = fb::GetMessage(m.metadata.data());
  // Null for a dictionary message, whose record batch is nested one level deeper and fetched
  // below.
  const fb::RecordBatch* rb = msg->header_as_RecordBatch();
  if (const fb::DictionaryBatch* d = msg->header_as_DictionaryBatch()) {
    p.dictionary = true;
    p.id = d->id();
    p.delta = d->isDelta();
    rb = d->data();
  }
  p.length = rb->length();
  for (const fb::FieldNode* n : *rb->nodes()) p.nodes.push_back(*n);
  for (const fb::Buffer* b : *rb->buffers()) p.buffers.push_back(*b);
  // The field is optional and null when absent, which leaves `variadic` empty.
  if (rb->variadicBufferCounts())
    p.variadic.assign(rb->variadicBufferCounts()->begin(), rb->variadicBufferCounts()->end());
  p.body.assign(reinterpret_cast<const char*>(m.body.data()), m.body.size());
  p.version = msg->version();
  return p;
}

// `header` must come from the same builder, since an offset means nothing in another. The bytes
// are copied out because the builder owns its buffer.
inline Buffer finish_message(flatbuffers::FlatBufferBuilder& b, fb::MetadataVersion version, fb::MessageHeader kind,
                             flatbuffers::Offset<void> header, int64_t body_length) {
  b.Finish(fb::CreateMessage(b, version, kind, header, body_length));
  return bytes_of(b.GetBufferPointer(), b.GetSize());
}

// Reverses take_apart. Only the body length is derived anew; row count, nodes and buffers go in as
// they stand, so damage done by a test survives. FlatBuffers does not allow nested building, so
// the vectors are finished before the table that refers to them.
inline IpcMessage put_together(const BatchParts& p) {
  flatbuffers::FlatBufferBuilder b;
  auto nodes = b.CreateVectorOfStructs(p.nodes);
  auto buffers = b.CreateVectorOfStructs(p.buffers);
  // A zero offset leaves the field out of the table.
  auto variadic = p.variadic.empty() ? 0 : b.CreateVector(p.variadic);
  auto compression =
      p.compression < 0 ? 0 : fb::CreateBodyCompression(b, static_cast<fb::CompressionType>(p.compression));
  auto rb = fb::CreateRecordBatch(b, p.length, nodes, buffers, compression, variadic);
  const int64_t body_length = static_cast<int64_t>(p.body.size());
  // Only the chosen branch runs, so the builder is finished once.
  Buffer metadata = p.dictionary
                        ? finish_message(b, p.version, fb::MessageHeader::DictionaryBatch,
                                         fb::CreateDictionaryBatch(b, p.id, rb, p.delta).Union(), body_length)
                        : finish_message(b, p.version, fb::MessageHeader::RecordBatch, rb.Union(), body_length);
  return {metadata, bytes_of(p.body.data(), p.body.size())};
}

// The batches and errors that a fresh decoder yields for the messages.
inline std::vector<Result<RecordBatch>> decode_all(const std::vector<IpcMessage>& messages) {
  // One decoder takes all messages in order, so a batch can rely on the schema and dictionaries
  // before it. An error does not end the loop. Messages that yield nothing add no entry, so
  // positions in the result differ from those in `messages`.
  StreamDecoder decoder;
  std::vector<Result<RecordBatch>> out;
  for (const auto& m : messages) {
    auto item = decoder.push(m.metadata, m.body);
    if (!item.ok()) {
      out.push_back(std::move(item).error());
    } else if (item.value()) {
      out.push_back(std::move(*item.value()));
    }
  }
  return out;
}

// A pushed message that yields neither a batch nor an error: a schema or a dictionary.
template <class T>
bool yields_nothing(const Result<std::optional<T>>& item) {
  return item.ok() && !item.value();
}

// The placeholder for success lets a comparison with an expected message fail readably instead of
// reading an error that is not there.
template <class T>
std::string error_of(const Result<T>& item) {
  return item.ok() ? std::string("<no error>") : item.error().message;
}

}  // namespace ombrix::arrow::testing
