/*
 * Turns IPC messages into schemas, dictionaries and record batches, keeping what later messages
 * depend on. push verifies the metadata and dispatches on the header type. The schema handler
 * fills schema_ and dictionary_types_, the dictionary handler loads values by those types into
 * dictionaries_, and the record batch handler reads schema_ and dictionaries_. So the schema must
 * come first, and a batch sees the dictionaries as they stand when it arrives.
 */
#include "arrow/decoder.h"

#include <flatbuffers/flatbuffers.h>

#include <limits>
#include <new>
#include <string>

#include "arrow/array_loader.h"
#include "arrow/schema_codec.h"

namespace ombrix::arrow {
namespace {

// The bounds are verified before any field is read. The result points into metadata, so the caller
// has to keep that buffer alive while it uses the message.
Result<const fb::Message*> verified_message(const Buffer& metadata) {
  flatbuffers::Verifier verifier(metadata.data(), metadata.size());
  if (metadata.empty() || !fb::VerifyMessageBuffer(verifier)) {
    return make_error("IPC message metadata does not verify as an Arrow message");
  }
  const fb::Message* message = fb::GetMessage(metadata.data());
  if (message->version() < fb::MetadataVersion::V4 || message->version() > fb::MetadataVersion::V5) {
    return make_error("unsupported IPC metadata version " + std::to_string(static_cast<int>(message->version())));
  }
  return message;
}

// Puts the failed part before the cause: "schema" and "missing field" give "cannot decode schema:
// missing field".
Error decode_error(const char* what, const Error& cause) {
  return make_error(std::string("cannot decode ") + what + ": " + cause.message);
}

}  // namespace

Result<std::optional<RecordBatch>> StreamDecoder::push(const Buffer& raw_metadata, const Buffer& body) {
  try {
    // Flatbuffer structs are read in place; they need the alignment the verifier assumes.
    const Buffer metadata = raw_metadata.aligned();
    OMBRIX_TRY(const fb::Message* message, verified_message(metadata));
    version_ = static_cast<int>(message->version());
    switch (message->header_type()) {
      case fb::MessageHeader::NONE:
        return std::optional<RecordBatch>();
      case fb::MessageHeader::Schema:
        OMBRIX_RETURN_NOT_OK(on_schema(message));
        return std::optional<RecordBatch>();
      case fb::MessageHeader::DictionaryBatch:
        OMBRIX_RETURN_NOT_OK(on_dictionary(message, body));
        return std::optional<RecordBatch>();
      case fb::MessageHeader::RecordBatch: {
        OMBRIX_TRY(RecordBatch batch, on_record_batch(message, body));
        return std::optional<RecordBatch>(std::move(batch));
      }
      case fb::MessageHeader::Tensor:
        return make_error("IPC tensor messages are not supported");
      case fb::MessageHeader::SparseTensor:
        return make_error("IPC sparse tensor messages are not supported");
    }
    // The verifier does not limit the header type to the enum, so an unknown value falls out of
    // the switch to here.
    return make_error("unknown IPC message kind " + std::to_string(static_cast<int>(message->header_type())));
  } catch (const std::bad_alloc&) {
    return make_error("out of memory while decoding an IPC message");
  } catch (const std::exception& e) {
    return make_error(std::string("IPC message failed to decode: ") + e.what());
  }
}

// The schema and its dictionary types are both read before any member changes, so a schema that
// fails to decode leaves the earlier state as it was.
Result<void> StreamDecoder::on_schema(const void* raw) {
  const auto* message = static_cast<const fb::Message*>(raw);
  const bool repeated = schema_ != nullptr;
  const fb::Schema* header = message->header_as_Schema();
  if (header == nullptr) return make_error("schema message without a schema");
  auto schema = read_schema(*header);
  if (!schema.ok()) return decode_error("schema", schema.error());
  auto types = dictionary_value_types(*schema.value());
  if (!types.ok()) return decode_error("schema", types.error());
  // A later schema still becomes current, so that what follows it decodes.
  schema_ = std::move(schema).value();
  dictionary_types_ = std::move(types).value();
  // Dictionary ids have meaning only within one schema; values kept from the previous one could be
  // paired with fields of another type.
  dictionaries_.clear();
  delta_storage_.clear();
  if (repeated) return make_error("a second schema message arrived in the stream");
  return {};
}

// Loads the values for one id and stores them only after each step has succeeded, so a failed
// batch leaves the previous values of that id in dictionaries_.
Result<void> StreamDecoder::on_dictionary(const void* raw, const Buffer& body) {
  const auto* message = static_cast<const fb::Message*>(raw);
  if (schema_ == nullptr) return make_error("dictionary batch arrived before the schema");
  const fb::DictionaryBatch* header = message->header_as_DictionaryBatch();
  if (header == nullptr || header->data() == nullptr) return make_error("dictionary batch without data");
  const int64_t id = header->id();
  auto type = dictionary_types_.find(id);
  if (type == dictionary_types_.end()) {
    return make_error("dictionary batch for id " + std::to_string(id) + ", which the schema does not declare");
  }
  // The values are laid out as a record batch with one column, so a single made-up field lets
  // load_arrays read them; element 0 of its result is the dictionary.
  const std::vector<FieldPtr> fields{make_field("dictionary", type->second)};
  LoadSource source{*header->data(), body, message->version(), dictionaries_};
  auto arrays = load_arrays(source, fields);
  if (!arrays.ok()) return decode_error("dictionary batch", arrays.error());
  ArrayPtr values = arrays.value()[0];
  auto existing = dictionaries_.find(id);
  // A delta extends the values already held for its id. With none held yet, it is stored like a
  // full dictionary.
  if (header->isDelta() && existing != dictionaries_.end()) {
    auto joined = delta_storage_[id].append(existing->second, *values);
    if (!joined.ok()) return decode_error("delta dictionary batch", joined.error());
    values = std::move(joined).value();
  } else {
    // The storage belongs to the values being replaced; a later delta must start again from the
    // new ones.
    delta_storage_.erase(id);
  }
  dictionaries_[id] = std::move(values);
  return {};
}

Result<RecordBatch> StreamDecoder::on_record_batch(const void* raw, const Buffer& body) {
  const auto* message = static_cast<const fb::Message*>(raw);
  if (schema_ == nullptr) return make_error("record batch arrived before the schema");
  const fb::RecordBatch* header = message->header_as_RecordBatch();
  if (header == nullptr) return make_error("record batch message without a header");
  // Lengths from 0 to 2147483647 pass. The header holds 64 bits, so this range check comes before
  // any array is loaded.
  if (header->length() < 0 || header->length() > std::numeric_limits<int32_t>::max()) {
    return make_error("record batch length " + std::to_string(header->length()) + " is out of range");
  }
  LoadSource source{*header, body, message->version(), dictionaries_};
  auto arrays = load_arrays(source, schema_->fields);
  if (!arrays.ok()) return decode_error("record batch", arrays.error());
  return RecordBatch{schema_, header->length(), std::move(arrays).value()};
}

}  // namespace ombrix::arrow
