// Conversions between JavaScript values and native values, with the codes
// and messages that every method reports.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/result.h"

namespace ombrix {

// "Undefined", "Null", "Boolean", ... as napi_typeof reports the value.
const char* type_name(napi_valuetype type);
Result<napi_valuetype> type_of(napi_env env, napi_value value);
bool is_nullish(napi_env env, napi_value value);

Result<std::string> to_text(napi_env env, napi_value value);
Result<bool> to_bool(napi_env env, napi_value value);
Result<uint32_t> to_u32(napi_env env, napi_value value);
Result<int64_t> to_i64(napi_env env, napi_value value);
Result<double> to_f64(napi_env env, napi_value value);
// A number (finite; a fraction truncates toward zero) or a BigInt, exact
// within the native range; anything outside it is InvalidArg, never wrapped.
Result<int64_t> to_i64_exact(napi_env env, napi_value value);
Result<uint64_t> to_u64_exact(napi_env env, napi_value value);

// The native type a converter gives.
template <class Convert>
using converted_t =
    std::remove_cvref_t<decltype(std::declval<std::invoke_result_t<Convert, napi_env, napi_value>>().value())>;

// An optional argument: missing, undefined and null are absent.
template <class Convert>
Result<std::optional<converted_t<Convert>>> to_optional(napi_env env, napi_value value, Convert convert) {
  napi_valuetype type = napi_undefined;
  if (value != nullptr && napi_typeof(env, value, &type) != napi_ok) {
    return ClientError(Status::InvalidArg, "Failed to read an optional argument");
  }
  if (value == nullptr || type == napi_undefined || type == napi_null) return std::optional<converted_t<Convert>>();
  OMBRIX_TRY(auto converted, convert(env, value));
  return std::optional<converted_t<Convert>>(std::move(converted));
}

using TextMap = std::vector<std::pair<std::string, std::string>>;  // unordered

// Enumerable property names are the keys; undefined values are skipped.
template <class V, class Convert>
Result<std::vector<std::pair<std::string, V>>> to_map(napi_env env, napi_value value, Convert convert);
Result<TextMap> to_text_map(napi_env env, napi_value value);

// A string enum: member values in declaration order, matched byte for byte.
struct EnumDesc {
  const char* js_name;
  std::vector<std::pair<const char*, const char*>> members;  // name, value
};
Result<size_t> to_enum_index(napi_env env, napi_value value, const EnumDesc& desc);

// Reads one plain object type field by field, suffixing failures with
// " on Type.field".
class RecordReader {
 public:
  RecordReader(napi_env env, napi_value object, const char* type_name) : env_(env), object_(object), type_(type_name) {}

  // The property value, or nullopt when missing or undefined.
  Result<std::optional<napi_value>> get(const char* field) const;

  template <class Convert>
  Result<std::optional<converted_t<Convert>>> optional(const char* field, Convert convert) const {
    using T = converted_t<Convert>;
    OMBRIX_TRY(std::optional<napi_value> raw, get(field));
    if (!raw) return std::optional<T>();
    auto converted = convert(env_, *raw);
    if (!converted.ok()) return std::move(converted).error().with_suffix(suffix(field));
    return std::optional<T>(std::move(converted).value());
  }

  template <class Convert>
  Result<converted_t<Convert>> required(const char* field, Convert convert) const {
    OMBRIX_TRY(auto value, optional(field, convert));
    if (!value) return ClientError(Status::InvalidArg, "Missing field `" + std::string(field) + "`");
    return std::move(*value);
  }

  std::string suffix(const char* field) const { return std::string(" on ") + type_ + "." + field; }

 private:
  napi_env env_;
  napi_value object_;
  const char* type_;
};

// Native to JavaScript; failures carry the creating call's status.
Result<napi_value> js_text(napi_env env, std::string_view text);
Result<napi_value> js_bool(napi_env env, bool value);
Result<napi_value> js_u32(napi_env env, uint32_t value);
Result<napi_value> js_i64(napi_env env, int64_t value);
Result<napi_value> js_f64(napi_env env, double value);
Result<napi_value> js_null(napi_env env);
Result<napi_value> js_undefined(napi_env env);
Result<napi_value> js_object(napi_env env);
// A number when |value| <= 2^53-1, else an exact BigInt.
Result<napi_value> js_i64_exact(napi_env env, int64_t value);
Result<napi_value> js_u64_exact(napi_env env, uint64_t value);
Result<napi_value> js_set_element(napi_env env, napi_value array, uint32_t index, napi_value value);

// ---- template definitions ----

template <class V, class Convert>
Result<std::vector<std::pair<std::string, V>>> to_map(napi_env env, napi_value value, Convert convert) {
  // Listing the names would coerce a primitive (a string's indices become
  // keys) or throw a TypeError for undefined and null.
  OMBRIX_TRY(napi_valuetype value_type, type_of(env, value));
  if (value_type != napi_object && value_type != napi_function) {
    return ClientError(napi_object_expected, "Failed to get property names of given object");
  }
  napi_value names = nullptr;
  OMBRIX_NAPI(napi_get_property_names(env, value, &names), "Failed to get property names of given object");
  uint32_t length = 0;
  OMBRIX_NAPI(napi_get_array_length(env, names, &length), "Failed to get property names of given object");
  std::vector<std::pair<std::string, V>> out;
  out.reserve(length);
  for (uint32_t i = 0; i < length; ++i) {
    napi_value key = nullptr;
    OMBRIX_NAPI(napi_get_element(env, names, i, &key), "Failed to get property names of given object");
    napi_value item = nullptr;
    OMBRIX_NAPI(napi_get_property(env, value, key, &item), "Failed to get property of given object");
    OMBRIX_TRY(napi_valuetype type, type_of(env, item));
    if (type == napi_undefined) continue;
    OMBRIX_TRY(std::string name, to_text(env, key));
    OMBRIX_TRY(V converted, convert(env, item));
    out.emplace_back(std::move(name), std::move(converted));
  }
  return out;
}

}  // namespace ombrix
