#include "query/result_stream.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/classes.h"
#include "bridge/convert.h"
#include "bridge/helpers.h"
#include "query/call_failure.h"
#include "query/pipeline.h"
#include "serializer/raw_serializer.h"

namespace ombrix {
namespace {

using convert::CellKind;
using convert::Column;

// How lib/row-factory.js reads a column, [kind, ...parts]; it gets the
// numbers by name through initialize().
enum class JsColumn : uint32_t {
  Null,      // [kind]
  Constant,  // [kind, text, valid]
  Number,    // [kind, Float64Array, valid]
  BigInt,    // [kind, BigInt64Array or BigUint64Array, valid]: each a BigInt
  Integer,   // [kind, BigInt64Array or BigUint64Array, valid]: a number where exact
  Boolean,   // [kind, Uint8Array, valid]
  Strings,   // [kind, strings, valid, refs]: strings[refs[i]], or strings[i] without refs
  Values,    // [kind, values]: made here, one per row (lists, structs)
  // [kind, pieces, valid, starts, firsts]: value i lies in the piece p with
  // firsts[p] <= i < firsts[p + 1], at starts[i] - starts[firsts[p]] up to
  // starts[i + 1] - starts[firsts[p]]
  Text,
};

constexpr std::pair<JsColumn, const char*> kJsColumnNames[] = {
    {JsColumn::Null, "Null"},       {JsColumn::Constant, "Constant"}, {JsColumn::Number, "Number"},
    {JsColumn::BigInt, "BigInt"},   {JsColumn::Integer, "Integer"},   {JsColumn::Boolean, "Boolean"},
    {JsColumn::Strings, "Strings"}, {JsColumn::Values, "Values"},     {JsColumn::Text, "Text"},
};

// Distinct shapes remembered per stream (the row shape plus struct shapes).
constexpr size_t kMaxShapes = 32;

// The property names of each row shape, made once per stream, so that every
// batch of a shape hands JavaScript the same keys array (which the row
// builder in lib/ recognises).
class KeyCache {
 public:
  explicit KeyCache(napi_env env) : env_(env) {}
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    for (Entry& entry : entries_) napi_delete_reference(env_, entry.keys);
  }

  // An array of the shape's names as strings, made on first use.
  Result<napi_value> keys(const std::shared_ptr<const convert::RowShape>& shape);

 private:
  struct Entry {
    std::shared_ptr<const convert::RowShape> shape;
    napi_ref keys = nullptr;
  };

  Result<napi_value> make_keys(const convert::RowShape& shape);

  napi_env env_;
  std::vector<Entry> entries_;
};

Result<napi_value> KeyCache::keys(const std::shared_ptr<const convert::RowShape>& shape) {
  Entry* found = nullptr;
  for (Entry& entry : entries_) {
    if (entry.shape == shape || entry.shape->names == shape->names) {
      entry.shape = shape;  // later lookups of this batch match by pointer
      found = &entry;
      break;
    }
  }
  if (found != nullptr) {
    napi_value keys = nullptr;
    OMBRIX_NAPI(napi_get_reference_value(env_, found->keys, &keys), "Failed to get napi reference value");
    return keys;
  }
  OMBRIX_TRY(napi_value keys, make_keys(*shape));
  napi_ref ref = nullptr;
  OMBRIX_NAPI(napi_create_reference(env_, keys, 1, &ref), "Failed to create napi reference");
  if (entries_.size() == kMaxShapes) {
    napi_delete_reference(env_, entries_.front().keys);
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{shape, ref});
  return keys;
}

Result<napi_value> KeyCache::make_keys(const convert::RowShape& shape) {
  napi_value keys = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env_, shape.names.size(), &keys), "Failed to create napi Array");
  for (uint32_t i = 0; i < shape.names.size(); ++i) {
    napi_value key = nullptr;
    OMBRIX_NAPI(napi_create_string_utf8(env_, shape.names[i].data(), shape.names[i].size(), &key),
                "Failed to convert native text into napi string");
    OMBRIX_NAPI(napi_set_element(env_, keys, i, key), "Failed to set element with index `" + std::to_string(i) + "`");
  }
  return keys;
}

constexpr int64_t kMaxSafe = (int64_t{1} << 53) - 1;
// A column's text goes to JavaScript in pieces of at most this many bytes
// (a value longer than that is a piece of its own): V8 puts a string of
// more than 128 KiB in its large-object space, whose fresh pages cost far
// more than the string's copy.
constexpr size_t kTextPiece = size_t{96} << 10;

Result<napi_value> cell_to_js(napi_env env, const Column& column, size_t i, KeyCache& cache);

// A failed call may leave a JavaScript exception pending; it becomes the
// error itself rather than surfacing later.
ClientError call_error(napi_env env, napi_status status, const char* message) {
  bool pending = false;
  if (status == napi_pending_exception || (napi_is_exception_pending(env, &pending) == napi_ok && pending)) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok && exception != nullptr) {
      return ClientError::from_js_value(env, exception);
    }
  }
  return ClientError(status, message);
}

// A typed array of `count` elements whose bytes `fill` writes.
template <class Fill>
Result<napi_value> typed_array(napi_env env, napi_typedarray_type type, size_t count, size_t width, Fill fill) {
  void* data = nullptr;
  napi_value buffer = nullptr, array = nullptr;
  OMBRIX_NAPI(napi_create_arraybuffer(env, count * width, &data, &buffer), "Failed to create napi ArrayBuffer");
  if (count > 0) fill(data);
  OMBRIX_NAPI(napi_create_typedarray(env, type, count, buffer, 0, &array), "Failed to create napi TypedArray");
  return array;
}

template <class Vector>
Result<napi_value> copy_of(napi_env env, napi_typedarray_type type, const Vector& values) {
  constexpr size_t width = sizeof(typename Vector::value_type);
  return typed_array(env, type, values.size(), width,
                     [&](void* data) { std::memcpy(data, values.data(), values.size() * width); });
}

Result<napi_value> validity(napi_env env, const Column& column) {
  if (column.valid.empty()) return js_null(env);
  return copy_of(env, napi_uint8_array, column.valid);
}

Result<napi_value> text_to_js(napi_env env, std::string_view text, bool ascii) {
  napi_value out = nullptr;
  // Latin-1 is exact for ASCII and skips UTF-8 decoding.
  napi_status status = ascii ? napi_create_string_latin1(env, text.data(), text.size(), &out)
                             : napi_create_string_utf8(env, text.data(), text.size(), &out);
  OMBRIX_NAPI(status, "Failed to convert native text into napi string");
  return out;
}

// Defined, not assigned: a key such as "__proto__" stays an own property.
Result<napi_value> make_object(napi_env env, const std::shared_ptr<const convert::RowShape>& shape,
                               const std::vector<Column>& fields, size_t row, KeyCache& cache) {
  std::vector<napi_property_descriptor> properties(fields.size());
  for (size_t c = 0; c < fields.size(); ++c) {
    OMBRIX_TRY(napi_value value, cell_to_js(env, fields[c], row, cache));
    properties[c].value = value;
    properties[c].attributes =
        static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  }
  // Fetched after the values: nested objects may add shapes to the cache.
  OMBRIX_TRY(napi_value keys, cache.keys(shape));
  for (size_t c = 0; c < fields.size(); ++c) {
    OMBRIX_NAPI(napi_get_element(env, keys, static_cast<uint32_t>(c), &properties[c].name),
                "Failed to get element with index `" + std::to_string(c) + "`");
  }
  napi_value object = nullptr;
  OMBRIX_NAPI(napi_create_object(env, &object), "Failed to create napi Object");
  napi_status status = napi_define_properties(env, object, properties.size(), properties.data());
  if (status != napi_ok) return call_error(env, status, "Failed to set property of napi Object");
  return object;
}

Result<napi_value> list_to_js(napi_env env, const Column& column, size_t i, KeyCache& cache) {
  const uint64_t begin = column.offsets[i], end = column.offsets[i + 1];
  napi_value array = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, end - begin, &array), "Failed to create napi Array");
  for (uint64_t j = begin; j < end; ++j) {
    OMBRIX_TRY(napi_value item, cell_to_js(env, *column.child, j, cache));
    const uint32_t index = static_cast<uint32_t>(j - begin);
    OMBRIX_NAPI(napi_set_element(env, array, index, item),
                "Failed to set element with index `" + std::to_string(index) + "`");
  }
  return array;
}

Result<napi_value> cell_to_js(napi_env env, const Column& column, size_t i, KeyCache& cache) {
  if (column.kind == CellKind::Null || !column.is_valid(i)) return js_null(env);
  switch (column.kind) {
    case CellKind::Constant:
      return text_to_js(env, column.bytes, column.ascii);
    case CellKind::Boolean:
      return js_bool(env, column.flags[i] != 0);
    case CellKind::Number:
      return js_f64(env, column.numbers[i]);
    case CellKind::Int64:
      return js_i64_exact(env, static_cast<int64_t>(column.integers[i]));
    case CellKind::UInt64:
      return js_u64_exact(env, column.integers[i]);
    case CellKind::BigInt64: {
      napi_value out = nullptr;
      OMBRIX_NAPI(napi_create_bigint_int64(env, static_cast<int64_t>(column.integers[i]), &out),
                  "Failed to convert native 64-bit integer into napi BigInt");
      return out;
    }
    case CellKind::BigUInt64: {
      napi_value out = nullptr;
      OMBRIX_NAPI(napi_create_bigint_uint64(env, column.integers[i], &out),
                  "Failed to convert native unsigned 64-bit integer into napi BigInt");
      return out;
    }
    case CellKind::Text:
      return text_to_js(env, column.text(i), column.ascii);
    case CellKind::List:
      return list_to_js(env, column, i, cache);
    case CellKind::Struct:
      return make_object(env, column.shape, column.fields, i, cache);
    case CellKind::Null:
      break;
  }
  return js_null(env);
}

// A column as [kind, ...parts].
Result<napi_value> column_entry(napi_env env, JsColumn kind, std::initializer_list<napi_value> parts) {
  napi_value entry = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, parts.size() + 1, &entry), "Failed to create napi Array");
  OMBRIX_TRY(napi_value tag, js_u32(env, static_cast<uint32_t>(kind)));
  OMBRIX_RETURN_NOT_OK(js_set_element(env, entry, 0, tag));
  uint32_t index = 1;
  for (napi_value part : parts) {
    OMBRIX_RETURN_NOT_OK(js_set_element(env, entry, index++, part));
  }
  return entry;
}

bool always_bigint(const Column& column) {
  return column.kind == CellKind::BigInt64 || column.kind == CellKind::BigUInt64;
}

bool is_safe(const Column& column, size_t i) {
  const uint64_t v = column.integers[i];
  if (column.kind == CellKind::UInt64) return v <= static_cast<uint64_t>(kMaxSafe);
  const int64_t s = static_cast<int64_t>(v);
  return s >= -kMaxSafe && s <= kMaxSafe;
}

// Exact integers: numbers when every present value is within 2^53, BigInts
// when none is (or when the column asks for BigInts), and the choice per
// value otherwise.
Result<napi_value> integers_to_js(napi_env env, const Column& column) {
  OMBRIX_TRY(napi_value valid, validity(env, column));
  const bool bigints = always_bigint(column);
  size_t safe = 0, present = 0;
  for (size_t i = 0; i < column.length && !bigints; ++i) {
    if (!column.is_valid(i)) continue;
    ++present;
    safe += is_safe(column, i) ? 1 : 0;
  }
  const bool is_signed = column.kind == CellKind::Int64 || column.kind == CellKind::BigInt64;
  if (!bigints && safe == present) {
    OMBRIX_TRY(napi_value numbers, typed_array(env, napi_float64_array, column.length, sizeof(double), [&](void* data) {
                 auto* out = static_cast<double*>(data);
                 for (size_t i = 0; i < column.length; ++i) {
                   const uint64_t v = column.integers[i];
                   out[i] = is_signed ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v);
                 }
               }));
    return column_entry(env, JsColumn::Number, {numbers, valid});
  }
  const napi_typedarray_type type = is_signed ? napi_bigint64_array : napi_biguint64_array;
  OMBRIX_TRY(napi_value values, copy_of(env, type, column.integers));
  const bool per_value = safe > 0;
  return column_entry(env, per_value ? JsColumn::Integer : JsColumn::BigInt, {values, valid});
}

// The column's text in pieces cut between values, and the first value of
// each piece (with the value count last).
Result<napi_value> text_pieces_to_js(napi_env env, const Column& column, std::vector<uint32_t>& firsts) {
  const size_t count = column.entry_count();
  firsts.push_back(0);
  for (size_t k = 1; k < count; ++k) {
    if (column.offsets[k + 1] - column.offsets[firsts.back()] > kTextPiece) {  // the piece with value k
      firsts.push_back(static_cast<uint32_t>(k));
    }
  }
  firsts.push_back(static_cast<uint32_t>(count));
  napi_value pieces = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, firsts.size() - 1, &pieces), "Failed to create napi Array");
  for (size_t p = 0; p + 1 < firsts.size(); ++p) {
    const uint64_t begin = column.offsets[firsts[p]], end = column.offsets[firsts[p + 1]];
    OMBRIX_TRY(napi_value piece,
               text_to_js(env, std::string_view(column.bytes).substr(begin, end - begin), column.ascii));
    OMBRIX_RETURN_NOT_OK(js_set_element(env, pieces, static_cast<uint32_t>(p), piece));
  }
  return pieces;
}

// One string per distinct value where values repeat; else the column's text
// in pieces with the offsets of its values (JavaScript takes each value out
// of its piece), or, for text that is not valid UTF-8, one string per row.
Result<napi_value> strings_to_js(napi_env env, const Column& column) {
  OMBRIX_TRY(napi_value valid, validity(env, column));
  const bool shared = !column.refs.empty();
  if (!shared) {
    if (auto offsets = convert::utf16_offsets(column)) {
      std::vector<uint32_t> firsts;
      OMBRIX_TRY(napi_value pieces, text_pieces_to_js(env, column, firsts));
      OMBRIX_TRY(napi_value starts, copy_of(env, napi_uint32_array, *offsets));
      OMBRIX_TRY(napi_value first_values, copy_of(env, napi_uint32_array, firsts));
      return column_entry(env, JsColumn::Text, {pieces, valid, starts, first_values});
    }
  }
  const size_t count = column.entry_count();
  napi_value strings = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, count, &strings), "Failed to create napi Array");
  for (size_t k = 0; k < count; ++k) {
    if (!shared && !column.is_valid(k)) continue;
    OMBRIX_TRY(napi_value text, text_to_js(env, column.entry(k), column.ascii));
    OMBRIX_RETURN_NOT_OK(js_set_element(env, strings, static_cast<uint32_t>(k), text));
  }
  napi_value refs = nullptr;
  if (shared) {
    OMBRIX_TRY(refs, copy_of(env, napi_uint32_array, column.refs));
  } else {
    OMBRIX_TRY(refs, js_null(env));
  }
  return column_entry(env, JsColumn::Strings, {strings, valid, refs});
}

Result<napi_value> values_to_js(napi_env env, const Column& column, KeyCache& cache) {
  napi_value values = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, column.length, &values), "Failed to create napi Array");
  for (size_t i = 0; i < column.length; ++i) {
    OMBRIX_TRY(napi_value value, cell_to_js(env, column, i, cache));
    OMBRIX_RETURN_NOT_OK(js_set_element(env, values, static_cast<uint32_t>(i), value));
  }
  return column_entry(env, JsColumn::Values, {values});
}

Result<napi_value> column_to_js(napi_env env, const Column& column, KeyCache& cache) {
  switch (column.kind) {
    case CellKind::Null:
      return column_entry(env, JsColumn::Null, {});
    case CellKind::Constant: {
      OMBRIX_TRY(napi_value text, text_to_js(env, column.bytes, column.ascii));
      OMBRIX_TRY(napi_value valid, validity(env, column));
      return column_entry(env, JsColumn::Constant, {text, valid});
    }
    case CellKind::Boolean: {
      OMBRIX_TRY(napi_value flags, copy_of(env, napi_uint8_array, column.flags));
      OMBRIX_TRY(napi_value valid, validity(env, column));
      return column_entry(env, JsColumn::Boolean, {flags, valid});
    }
    case CellKind::Number: {
      OMBRIX_TRY(napi_value numbers, copy_of(env, napi_float64_array, column.numbers));
      OMBRIX_TRY(napi_value valid, validity(env, column));
      return column_entry(env, JsColumn::Number, {numbers, valid});
    }
    case CellKind::Int64:
    case CellKind::UInt64:
    case CellKind::BigInt64:
    case CellKind::BigUInt64:
      return integers_to_js(env, column);
    case CellKind::Text:
      return strings_to_js(env, column);
    case CellKind::List:
    case CellKind::Struct:
      break;
  }
  return values_to_js(env, column, cache);
}

// [rows, keys, column...]
Result<napi_value> rows_to_js(napi_env env, const convert::ConvertedBatch& batch, KeyCache& cache) {
  const auto& columns = batch.columns;
  napi_value out = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, columns.size() + 2, &out), "Failed to create napi Array");
  OMBRIX_TRY(napi_value rows, js_f64(env, static_cast<double>(batch.rows)));
  OMBRIX_RETURN_NOT_OK(js_set_element(env, out, 0, rows));
  OMBRIX_TRY(napi_value keys, cache.keys(batch.shape));
  OMBRIX_RETURN_NOT_OK(js_set_element(env, out, 1, keys));
  for (size_t c = 0; c < columns.size(); ++c) {
    OMBRIX_TRY(napi_value column, column_to_js(env, columns[c], cache));
    OMBRIX_RETURN_NOT_OK(js_set_element(env, out, static_cast<uint32_t>(c + 2), column));
  }
  return out;
}

void free_buffer(napi_env, void*, void* hint) { delete static_cast<arrow::Buffer*>(hint); }

// A Buffer over the chunk's own memory, which its finaliser frees.
Result<napi_value> raw_to_js(napi_env env, RawChunk chunk) {
  auto* held = new arrow::Buffer(std::move(chunk.bytes));
  napi_value buffer = nullptr;
  napi_status status = napi_create_external_buffer(env, held->size(), held->mutable_data(), free_buffer, held, &buffer);
  if (status == napi_no_external_buffers_allowed) {
    status = napi_create_buffer_copy(env, held->size(), held->data(), nullptr, &buffer);
    delete held;
  } else if (status != napi_ok) {
    delete held;
  }
  if (status != napi_ok) return ClientError(status, "Failed to create napi buffer");
  return buffer;
}

Result<napi_value> item_to_js(napi_env env, ResultItem item, KeyCache& keys) {
  if (auto* raw = std::get_if<RawChunk>(&item)) return raw_to_js(env, std::move(*raw));
  return rows_to_js(env, std::get<convert::ConvertedBatch>(item), keys);
}

struct StreamReceiver;

// The context of a stream's thread-safe function. It outlives the receiver
// when the function is finalized after it, so it only points at it.
struct WakeLink {
  StreamReceiver* receiver = nullptr;
};

// The native side of one result stream. JavaScript thread only; shared by
// the stream's take and cancel functions and dropped with the last one.
struct StreamReceiver {
  explicit StreamReceiver(napi_env e) : env(e), keys(e) {}
  ~StreamReceiver() { release(nullptr); }

  // Every item that waited, converted (an array), null at the end, or
  // nullopt when nothing is ready.
  Result<std::optional<napi_value>> take_ready();
  // Ends the stream's native side: the channel closes, the call is
  // cancelled unless it ended, and a waiting take settles. Without an
  // environment (finalisers) no JavaScript runs.
  void release(napi_env live_env);

  napi_env env;
  std::shared_ptr<ResultPipeline> pipeline;
  napi_threadsafe_function wake = nullptr;
  WakeLink* link = nullptr;
  KeyCache keys;
  napi_deferred pending = nullptr;     // a take waiting for the producer
  std::optional<ClientError> failure;  // reported after the chunks taken before it
  bool ended = false;                  // the end follows the chunks already taken
  bool released = false;
};

using ReceiverHolder = std::shared_ptr<StreamReceiver>;

Result<std::optional<napi_value>> StreamReceiver::take_ready() {
  using Taken = std::optional<napi_value>;
  if (failure) {
    ClientError error = std::move(*failure);
    failure.reset();
    release(env);
    return error;
  }
  if (ended || released) {
    release(env);
    OMBRIX_TRY(napi_value null, js_null(env));
    return Taken(null);
  }
  ResultChannel::Drained drained = pipeline->results().receive_all();
  if (drained.empty()) return Taken();
  napi_value out = nullptr;
  uint32_t count = 0;
  for (ResultItem& item : drained.items) {
    auto value = item_to_js(env, std::move(item), keys);
    if (!value.ok()) {
      failure.emplace(std::move(value).error());
      break;
    }
    if (out == nullptr) {
      OMBRIX_NAPI(napi_create_array_with_length(env, drained.items.size(), &out), "Failed to create napi Array");
    }
    OMBRIX_NAPI(napi_set_element(env, out, count++, value.value()), "Failed to set element of napi Array");
  }
  if (drained.end && !failure) {
    if (!drained.end->ok()) {
      failure.emplace(call_failure("", drained.end->error()));
    } else {
      ended = true;
    }
  }
  if (count > 0) return Taken(out);
  return take_ready();
}

void StreamReceiver::release(napi_env live_env) {
  if (released) return;
  released = true;
  if (pipeline) {
    pipeline->results().close();
    pipeline->cancel();
  }
  pipeline.reset();
  if (link != nullptr) link->receiver = nullptr;
  if (wake != nullptr) napi_release_threadsafe_function(wake, napi_tsfn_release);
  wake = nullptr;
  if (pending != nullptr && live_env != nullptr) {
    napi_value null = nullptr;
    napi_get_null(live_env, &null);
    napi_resolve_deferred(live_env, pending, null);
  }
  pending = nullptr;
}

// Runs on the JavaScript thread when the producer filled an empty channel.
void on_wake(napi_env env, napi_value, void* context, void*) {
  if (env == nullptr) return;
  StreamReceiver* receiver = static_cast<WakeLink*>(context)->receiver;
  if (receiver == nullptr || receiver->pending == nullptr) return;
  // Taken first: reaching the end releases the receiver, which would
  // otherwise settle this same promise.
  napi_deferred deferred = std::exchange(receiver->pending, nullptr);
  if (receiver->wake != nullptr) napi_unref_threadsafe_function(env, receiver->wake);
  auto taken = receiver->take_ready();
  if (taken.ok() && !taken.value()) {  // re-armed
    receiver->pending = deferred;
    napi_ref_threadsafe_function(env, receiver->wake);
    return;
  }
  if (taken.ok()) {
    napi_resolve_deferred(env, deferred, *taken.value());
  } else {
    napi_reject_deferred(env, deferred, to_js_error(env, std::move(taken).error()));
  }
}

void finalize_link(napi_env, void* data, void*) {
  auto* link = static_cast<WakeLink*>(data);
  if (link->receiver != nullptr) {
    // The environment is going away before the stream: stop the producer's wake-ups.
    link->receiver->wake = nullptr;
    link->receiver->link = nullptr;
    link->receiver->release(nullptr);
  }
  delete link;
}

Result<napi_value> take(napi_env env, StreamReceiver& receiver) {
  OMBRIX_TRY(std::optional<napi_value> taken, receiver.take_ready());
  if (taken) return *taken;
  napi_value promise = nullptr;
  OMBRIX_NAPI(napi_create_promise(env, &receiver.pending, &promise), "Failed to create the promise");
  // A waiting pull keeps the process alive, an idle stream does not.
  napi_ref_threadsafe_function(env, receiver.wake);
  return promise;
}

Result<napi_value> cancel(napi_env env, StreamReceiver& receiver) {
  if (receiver.pending != nullptr && receiver.wake != nullptr) napi_unref_threadsafe_function(env, receiver.wake);
  receiver.release(env);
  return js_undefined(env);
}

// A function of the stream's native side; the receiver goes with the last one.
Result<napi_value> receiver_function(napi_env env, const char* name,
                                     Result<napi_value> (*method)(napi_env, StreamReceiver&),
                                     const ReceiverHolder& receiver, const char* failure) {
  return owning_function(
      env, name, [receiver, method](napi_env e, napi_callback_info) { return method(e, *receiver); }, failure);
}

std::unique_ptr<Serializer> serializer_for(const ResultForm& form) {
  if (form.serializer == SerializerKind::Raw) return make_raw_serializer();
  return make_row_serializer(form.serializer, form.int64);
}

Result<ReceiverHolder> start_pipeline(napi_env env, std::unique_ptr<flight::DoGetCall> call, const ResultForm& form) {
  auto receiver = std::make_shared<StreamReceiver>(env);
  receiver->link = new WakeLink{receiver.get()};
  napi_value name = nullptr;
  OMBRIX_NAPI(napi_create_string_utf8(env, "ombrix_query_stream", NAPI_AUTO_LENGTH, &name),
              "Failed to create the async resource name");
  if (napi_status s = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, receiver->link, finalize_link,
                                                      receiver->link, on_wake, &receiver->wake);
      s != napi_ok) {
    delete std::exchange(receiver->link, nullptr);
    return ClientError(s, "Failed to create the thread-safe function");
  }
  napi_unref_threadsafe_function(env, receiver->wake);
  napi_threadsafe_function wake = receiver->wake;
  // on_results runs under the channel's lock, which close() takes before
  // the thread-safe function is released: it is never called after release.
  receiver->pipeline = ResultPipeline::start(std::move(call), serializer_for(form), [wake] {
    napi_call_threadsafe_function(wake, nullptr, napi_tsfn_nonblocking);
  });
  return receiver;
}

// What lib/query-stream.js makes of the items: Buffers, rows, or arrays of rows.
const char* chunk_shape(const ResultForm& form) {
  if (!delivers_rows(form.serializer)) return "buffers";
  return form.batches ? "batches" : "rows";
}

// The stream itself is made by lib/query-stream.js from the take and
// cancel functions.
Result<napi_value> stream_of(napi_env env, const ReceiverHolder& receiver, const ResultForm& form) {
  constexpr const char* kFailure = "Failed to create pull function";
  OMBRIX_TRY(napi_value make_stream, js_helper(env, "makeQueryStream"));
  napi_value args[3];
  OMBRIX_TRY(args[0], receiver_function(env, "take", take, receiver, kFailure));
  OMBRIX_TRY(args[1], receiver_function(env, "cancel", cancel, receiver, "Failed to create cancel function"));
  OMBRIX_NAPI(napi_create_string_utf8(env, chunk_shape(form), NAPI_AUTO_LENGTH, &args[2]), kFailure);
  napi_value undefined = nullptr;
  napi_value stream = nullptr;
  OMBRIX_NAPI(napi_get_undefined(env, &undefined), kFailure);
  OMBRIX_NAPI(napi_call_function(env, undefined, make_stream, 3, args, &stream),
              "Create ReadableStream instance failed");
  return stream;
}

Result<napi_value> make_readable_stream(napi_env env, const ReceiverHolder& receiver, const ResultForm& form) {
  napi_value global = nullptr;
  napi_value constructor = nullptr;
  napi_valuetype type = napi_undefined;
  OMBRIX_NAPI(napi_get_global(env, &global), "ReadableStream is not supported in this Node.js version");
  if (napi_get_named_property(env, global, "ReadableStream", &constructor) != napi_ok ||
      napi_typeof(env, constructor, &type) != napi_ok || type != napi_function) {
    return ClientError(Status::GenericFailure, "ReadableStream is not supported in this Node.js version");
  }
  return stream_of(env, receiver, form);
}

}  // namespace

Result<napi_value> start_result_stream(napi_env env, std::unique_ptr<flight::DoGetCall> call, ResultForm form,
                                       std::weak_ptr<ResultPipeline>* opened) {
  auto started = start_pipeline(env, std::move(call), form);
  if (!started.ok()) return std::move(started).error();
  ReceiverHolder receiver = std::move(started).value();
  if (opened != nullptr) *opened = receiver->pipeline;
  auto stream = make_readable_stream(env, receiver, form);
  if (!stream.ok()) receiver->release(env);
  return stream;
}

Result<napi_value> column_kinds_to_js(napi_env env) {
  napi_value kinds = nullptr;
  OMBRIX_NAPI(napi_create_object(env, &kinds), "Failed to create napi Object");
  for (const auto& [kind, name] : kJsColumnNames) {
    OMBRIX_TRY(napi_value code, js_u32(env, static_cast<uint32_t>(kind)));
    OMBRIX_NAPI(napi_set_named_property(env, kinds, name, code), std::string("Failed to set property `") + name + "`");
  }
  return kinds;
}

}  // namespace ombrix
