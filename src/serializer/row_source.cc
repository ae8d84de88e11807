#include "serializer/row_source.h"

#include <array>
#include <string>
#include <vector>

#include "bridge/convert.h"
#include "serializer/convert_context.h"

namespace ombrix {

namespace {

using convert::CellKind;
using convert::Column;

Result<napi_value> cell_to_js(napi_env env, const Column& column, size_t i, ConvertContext& context);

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

Result<napi_value> make_object(napi_env env, const std::shared_ptr<const convert::RowShape>& shape,
                               const std::vector<Column>& columns, size_t row, ConvertContext& context) {
  const size_t count = columns.size();
  // Rows rarely have many columns: their values stay on the stack.
  std::array<napi_value, 32> inline_values;
  std::vector<napi_value> heap_values;
  napi_value* values = inline_values.data();
  if (count > inline_values.size()) {
    heap_values.resize(count);
    values = heap_values.data();
  }
  for (size_t c = 0; c < count; ++c) {
    OMBRIX_TRY(values[c], cell_to_js(env, columns[c], row, context));
  }
  // Fetched after the values: nested objects may add makers to the cache.
  OMBRIX_TRY(const RowMaker* maker, context.row_maker(shape));
  napi_value object = nullptr;
  if (maker->factory != nullptr) {
    napi_value factory = nullptr, undefined = nullptr;
    OMBRIX_NAPI(napi_get_reference_value(env, maker->factory, &factory), "Failed to get napi reference value");
    OMBRIX_NAPI(napi_get_undefined(env, &undefined), "Failed to get napi undefined");
    napi_status status = napi_call_function(env, undefined, factory, count, values, &object);
    if (status != napi_ok) return call_error(env, status, "Failed to create napi Object");
    return object;
  }
  // Defined, not assigned: a key such as "__proto__" stays an own property.
  napi_value keys = nullptr;
  OMBRIX_NAPI(napi_get_reference_value(env, maker->keys, &keys), "Failed to get napi reference value");
  std::vector<napi_property_descriptor> properties(count);
  for (size_t c = 0; c < count; ++c) {
    napi_value key = nullptr;
    OMBRIX_NAPI(napi_get_element(env, keys, static_cast<uint32_t>(c), &key),
                "Failed to get element with index `" + std::to_string(c) + "`");
    properties[c] = napi_property_descriptor{
        nullptr,
        key,
        nullptr,
        nullptr,
        nullptr,
        values[c],
        static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
        nullptr};
  }
  OMBRIX_NAPI(napi_create_object(env, &object), "Failed to create napi Object");
  napi_status status = napi_define_properties(env, object, count, properties.data());
  if (status != napi_ok) return call_error(env, status, "Failed to set property of napi Object");
  return object;
}

Result<napi_value> text_to_js(napi_env env, std::string_view text, bool ascii) {
  napi_value out = nullptr;
  // Latin-1 is exact for ASCII and skips UTF-8 decoding.
  napi_status status = ascii ? napi_create_string_latin1(env, text.data(), text.size(), &out)
                             : napi_create_string_utf8(env, text.data(), text.size(), &out);
  OMBRIX_NAPI(status, "Failed to convert native text into napi string");
  return out;
}

Result<napi_value> list_to_js(napi_env env, const Column& column, size_t i, ConvertContext& context) {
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
  if (column.kind == CellKind::Null || !column.is_valid(i)) return js_null(env);
  if (column.kind == CellKind::Constant) return text_to_js(env, column.bytes, column.ascii);
  switch (column.kind) {
    case CellKind::Boolean:
      return js_bool(env, column.flags[i] != 0);
    case CellKind::Number:
      return js_f64(env, column.numbers[i]);
    case CellKind::Int64:
      return js_i64_exact(env, static_cast<int64_t>(column.integers[i]));
    case CellKind::UInt64:
      return js_u64_exact(env, column.integers[i]);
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
    case CellKind::Constant:
      break;
  }
  return js_null(env);
}

}  // namespace

Result<napi_value> RowSource::chunk_to_js(napi_env env, size_t index, ConvertContext& context) const {
  return make_object(env, batch_.shape, batch_.columns, index, context);
}

}  // namespace ombrix
