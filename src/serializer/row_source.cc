/*
 * Turns a converted batch into one JavaScript array, with a tagged entry for each column.
 * column_to_js picks the form: flat values are copied into typed arrays, text goes over as one
 * joined string with offsets or as a list of strings, and lists and structs are built value by
 * value through cell_to_js, which recurses into their children. For the flat forms, validity
 * travels beside the values. The first step that fails ends the conversion of the whole batch with
 * its error. The context supplies the keys arrays, for the rows and for nested structs alike.
 */
#include "serializer/row_source.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bridge/convert.h"
#include "serializer/convert_context.h"

namespace ombrix {

namespace {

using convert::CellKind;
using convert::Column;

// Up to this bound each integer has a double of its own; beyond it they collide, as 2^53 and 2^53
// + 1 both become 2^53.
constexpr int64_t kMaxSafe = (int64_t{1} << 53) - 1;
// Text handed over as one string stays far below JavaScript's string limit.
constexpr size_t kMaxJoinedText = size_t{64} << 20;

Result<napi_value> cell_to_js(napi_env env, const Column& column, size_t i, ConvertContext& context);

// A failed call may leave a JavaScript exception pending; it becomes the
// error itself rather than surfacing later.
ClientError call_error(napi_env env, napi_status status, const char* message) {
  // The status alone does not settle it: an exception can be pending under another status too, so
  // both are checked. Taking it out also clears it, since many later napi calls would otherwise
  // fail.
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
  // An empty buffer may come with a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (count > 0) fill(data);
  OMBRIX_NAPI(napi_create_typedarray(env, type, count, buffer, 0, &array), "Failed to create napi TypedArray");
  return array;
}

// The bytes are copied as they are, so V must be as wide as an element of the given array type:
// uint8_t for flags, uint32_t for offsets, double for numbers.
template <class V>
Result<napi_value> copy_of(napi_env env, napi_typedarray_type type, const std::vector<V>& values) {
  return typed_array(env, type, values.size(), sizeof(V),
                     [&](void* data) { std::memcpy(data, values.data(), values.size() * sizeof(V)); });
}

Result<napi_value> validity(napi_env env, const Column& column) {
  // An empty vector goes over as null, so the receiver can tell a column without validity flags
  // from one that has them.
  if (column.valid.empty()) return js_null(env);
  return copy_of(env, napi_uint8_array, column.valid);
}

// The flag must hold for the whole text: read as Latin-1, the two UTF-8 bytes of "é" would become
// two characters.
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
                               const std::vector<Column>& fields, size_t row, ConvertContext& context) {
  std::vector<napi_property_descriptor> properties(fields.size());
  for (size_t c = 0; c < fields.size(); ++c) {
    OMBRIX_TRY(napi_value value, cell_to_js(env, fields[c], row, context));
    properties[c].value = value;
    // A defined property is read-only, hidden from enumeration and fixed unless told otherwise;
    // these flags make it behave like an assigned one.
    properties[c].attributes =
        static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  }
  // Fetched after the values: nested objects may add shapes to the cache.
  OMBRIX_TRY(napi_value keys, context.keys(shape));
  // Name c is paired with field c, so the fields must stand in the order of the shape's names.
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

Result<napi_value> list_to_js(napi_env env, const Column& column, size_t i, ConvertContext& context) {
  // Row i owns the child's values from offsets[i] up to, but not including, offsets[i + 1].
  // Offsets 2 and 5 put child values 2, 3 and 4 at array indexes 0, 1 and 2; equal offsets give an
  // empty array.
  const uint64_t begin = column.offsets[i], end = column.offsets[i + 1];
  napi_value array = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, end - begin, &array), "Failed to create napi Array");
  for (uint64_t j = begin; j < end; ++j) {
    OMBRIX_TRY(napi_value item, cell_to_js(env, *column.child, j, context));
    const uint32_t index = static_cast<uint32_t>(j - begin);
    OMBRIX_NAPI(napi_set_element(env, array, index, item),
                "Failed to set element with index `" + std::to_string(index) + "`");
  }
  return array;
}

Result<napi_value> cell_to_js(napi_env env, const Column& column, size_t i, ConvertContext& context) {
  // Nulls are settled here for every kind, so the cases below can read their slot without testing
  // validity.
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
    // A BigInt however small the value, as integers_to_js also gives for this kind.
    case CellKind::BigUInt64: {
      napi_value out = nullptr;
      OMBRIX_NAPI(napi_create_bigint_uint64(env, column.integers[i], &out),
                  "Failed to convert native unsigned 64-bit integer into napi BigInt");
      return out;
    }
    case CellKind::Text:
      return text_to_js(env, column.text(i), column.ascii);
    case CellKind::List:
      return list_to_js(env, column, i, context);
    case CellKind::Struct:
      return make_object(env, column.shape, column.fields, i, context);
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

bool is_safe(const Column& column, size_t i) {
  // Signed and unsigned values share one store of 64-bit patterns. An Int64 of -1 is kept as 2^64
  // - 1, which would look out of range without the cast back to signed.
  const uint64_t v = column.integers[i];
  if (column.kind == CellKind::UInt64) return v <= static_cast<uint64_t>(kMaxSafe);
  const int64_t s = static_cast<int64_t>(v);
  return s >= -kMaxSafe && s <= kMaxSafe;
}

// Exact integers: numbers when every present value is within 2^53, BigInts
// when none is, and the choice per value otherwise.
Result<napi_value> integers_to_js(napi_env env, const Column& column) {
  OMBRIX_TRY(napi_value valid, validity(env, column));
  // Null slots count in neither total, so a column with no present value compares 0 with 0 and
  // goes over as Number, unless its kind is BigUInt64.
  size_t safe = 0, present = 0;
  for (size_t i = 0; i < column.length; ++i) {
    if (!column.is_valid(i)) continue;
    ++present;
    safe += is_safe(column, i) ? 1 : 0;
  }
  if (column.kind != CellKind::BigUInt64 && safe == present) {
    const bool is_signed = column.kind == CellKind::Int64;
    OMBRIX_TRY(napi_value numbers, typed_array(env, napi_float64_array, column.length, sizeof(double), [&](void* data) {
                 auto* out = static_cast<double*>(data);
                 // Null slots are converted as well. What they hold may lose precision, which does
                 // no harm because valid marks them as null.
                 for (size_t i = 0; i < column.length; ++i) {
                   const uint64_t v = column.integers[i];
                   out[i] = is_signed ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v);
                 }
               }));
    return column_entry(env, JsColumn::Number, {numbers, valid});
  }
  // The array type alone decides how the 64 bits are read, so one plain copy serves signed and
  // unsigned values.
  const napi_typedarray_type type = column.kind == CellKind::Int64 ? napi_bigint64_array : napi_biguint64_array;
  OMBRIX_TRY(napi_value values, copy_of(env, type, column.integers));
  // Present values 7 and 2^53 make one of two safe, so the column goes as Integer and the reader
  // chooses per value. With 2^53 alone none is safe, and it goes as BigInt.
  const bool per_value = column.kind != CellKind::BigUInt64 && safe > 0;
  return column_entry(env, per_value ? JsColumn::Integer : JsColumn::BigInt, {values, valid});
}

// Offsets of the values in UTF-16 units, when the text is valid UTF-8 (so
// that JavaScript's decoding of it is known); nullopt otherwise.
std::optional<std::vector<uint32_t>> unit_offsets(const Column& column) {
  // The extra slot closes the last value, so value i always spans out[i] to out[i + 1].
  std::vector<uint32_t> out(column.length + 1);
  // In ASCII one byte is one UTF-16 unit, so the byte offsets serve unchanged. They fit 32 bits
  // because the caller comes here only with text of at most 64 MiB.
  if (column.ascii) {
    for (size_t i = 0; i <= column.length; ++i) out[i] = static_cast<uint32_t>(column.offsets[i]);
    return out;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(column.bytes.data());
  uint32_t units = 0;
  for (size_t i = 0; i < column.length; ++i) {
    out[i] = units;
    size_t at = column.offsets[i];
    const size_t end = column.offsets[i + 1];
    while (at < end) {
      const unsigned char lead = bytes[at];
      size_t size = 0;
      uint32_t min = 0, code = 0;
      // The lead byte gives the length of the sequence, the first bits of the code point and min,
      // the smallest code point that needs that length. A continuation byte or 0xf8 and above
      // cannot lead, and ends the attempt.
      if (lead < 0x80) {
        size = 1, code = lead;
      } else if ((lead & 0xe0) == 0xc0) {
        size = 2, min = 0x80, code = lead & 0x1f;
      } else if ((lead & 0xf0) == 0xe0) {
        size = 3, min = 0x800, code = lead & 0x0f;
      } else if ((lead & 0xf8) == 0xf0) {
        size = 4, min = 0x10000, code = lead & 0x07;
      } else {
        return std::nullopt;
      }
      // A sequence must end within its own value. Were it completed by the next value's first
      // bytes, the joined text would decode across the boundary and the offsets would no longer
      // match.
      if (at + size > end) return std::nullopt;
      for (size_t k = 1; k < size; ++k) {
        if ((bytes[at + k] & 0xc0) != 0x80) return std::nullopt;
        code = (code << 6) | (bytes[at + k] & 0x3f);
      }
      // Rejects overlong forms (0xc0 0x80 decodes to 0, below the minimum of 0x80), surrogates and
      // code points past the Unicode range. A decoder puts replacement characters in their place,
      // which this count does not foresee.
      if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
      // Code points that take four bytes become a surrogate pair. The values "é", "😀" and "a" have
      // byte offsets 0, 2, 6, 7 but unit offsets 0, 1, 3, 4.
      units += size == 4 ? 2 : 1;
      at += size;
    }
  }
  out[column.length] = units;
  return out;
}

// One string per distinct value where values repeat; else the column's text
// as one string with the offsets of its values (JavaScript takes each value
// out of it), or, for text that is not valid UTF-8, one string per row.
Result<napi_value> strings_to_js(napi_env env, const Column& column) {
  OMBRIX_TRY(napi_value valid, validity(env, column));
  // With refs present, the entries are distinct texts and refs[i] names the entry of row i;
  // without them, entry k is the text of row k.
  const bool shared = !column.refs.empty();
  if (!shared && column.bytes.size() <= kMaxJoinedText) {
    if (auto offsets = unit_offsets(column)) {
      OMBRIX_TRY(napi_value text, text_to_js(env, column.bytes, column.ascii));
      OMBRIX_TRY(napi_value starts, copy_of(env, napi_uint32_array, *offsets));
      return column_entry(env, JsColumn::Text, {text, valid, starts});
    }
  }
  const size_t count = column.entry_count();
  napi_value strings = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, count, &strings), "Failed to create napi Array");
  for (size_t k = 0; k < count; ++k) {
    // Only unshared entries are rows, so only there does validity at k apply. A null row leaves
    // its slot unset, and valid tells the reader so.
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

Result<napi_value> values_to_js(napi_env env, const Column& column, ConvertContext& context) {
  napi_value values = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, column.length, &values), "Failed to create napi Array");
  for (size_t i = 0; i < column.length; ++i) {
    OMBRIX_TRY(napi_value value, cell_to_js(env, column, i, context));
    OMBRIX_RETURN_NOT_OK(js_set_element(env, values, static_cast<uint32_t>(i), value));
  }
  // No validity goes along, because cell_to_js has already put null in the slots of null rows.
  return column_entry(env, JsColumn::Values, {values});
}

Result<napi_value> column_to_js(napi_env env, const Column& column, ConvertContext& context) {
  switch (column.kind) {
    case CellKind::Null:
      // The kind says everything; the number of rows stands in the batch's first slot.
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
    case CellKind::BigUInt64:
      return integers_to_js(env, column);
    case CellKind::Text:
      return strings_to_js(env, column);
    // Nested values have no flat form, so these kinds leave the switch and are built one per row.
    case CellKind::List:
    case CellKind::Struct:
      break;
  }
  return values_to_js(env, column, context);
}

}  // namespace

Result<napi_value> RowSource::to_js(napi_env env, ConvertContext& context) const {
  const auto& columns = batch_.columns;
  napi_value out = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, columns.size() + 2, &out), "Failed to create napi Array");
  OMBRIX_TRY(napi_value rows, js_f64(env, static_cast<double>(batch_.rows)));
  OMBRIX_RETURN_NOT_OK(js_set_element(env, out, 0, rows));
  // Fetched before the columns, yet it stays usable: the handle keeps the array alive even if
  // shapes of nested structs push its entry out of the cache meanwhile.
  OMBRIX_TRY(napi_value keys, context.keys(batch_.shape));
  OMBRIX_RETURN_NOT_OK(js_set_element(env, out, 1, keys));
  for (size_t c = 0; c < columns.size(); ++c) {
    OMBRIX_TRY(napi_value column, column_to_js(env, columns[c], context));
    // The row count and the keys take slots 0 and 1, so column c lands in slot c + 2.
    OMBRIX_RETURN_NOT_OK(js_set_element(env, out, static_cast<uint32_t>(c + 2), column));
  }
  return out;
}

}  // namespace ombrix
