/*
 * Carries values across the Node-API boundary in both directions, turning failed reads and
 * creations into a ClientError with a status and a readable message. The readers do not coerce, so
 * the string "5" is refused where a number is wanted. RecordReader::get fetches a raw field, which
 * the header's templates pass to a reader, adding the field's name to a failure. The creators go
 * the other way, and the exact ones switch to BigInt where a double would lose digits. Nothing is
 * kept between calls, and returned handles belong to the caller's handle scope.
 */
#include "bridge/convert.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace ombrix {

const char* type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined:
      return "Undefined";
    case napi_null:
      return "Null";
    case napi_boolean:
      return "Boolean";
    case napi_number:
      return "Number";
    case napi_string:
      return "String";
    case napi_symbol:
      return "Symbol";
    case napi_object:
      return "Object";
    case napi_function:
      return "Function";
    case napi_external:
      return "External";
    case napi_bigint:
      return "BigInt";
  }
  return "Unknown";
}

Result<napi_valuetype> type_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  OMBRIX_NAPI(napi_typeof(env, value, &type), "Failed to get the type of a JavaScript value");
  return type;
}

// A null handle counts as nullish too. If the type cannot be read the answer is false, so
// RecordReader::get goes on to a call that reports the failure.
bool is_nullish(napi_env env, napi_value value) {
  if (value == nullptr) return true;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return false;
  return type == napi_undefined || type == napi_null;
}

namespace {

// Renders a value for a conversion message: JSON for objects, the name for
// functions. Both can run user code (toJSON, getters, proxy traps); whatever
// that throws is cleared, and the message falls back to the type alone.
std::string describe_value(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return "Unknown";
  // Measures first, then copies. The second call gets len + 1 because it also writes a terminator,
  // which lands on the string's own. A failure gives empty text, which the function and object
  // cases replace with a fallback.
  auto plain_text = [&](napi_value v) -> std::string {
    napi_value str = nullptr;
    if (napi_coerce_to_string(env, v, &str) != napi_ok) return "";
    size_t len = 0;
    if (napi_get_value_string_utf8(env, str, nullptr, 0, &len) != napi_ok) return "";
    std::string out(len, '\0');
    napi_get_value_string_utf8(env, str, out.data(), len + 1, &len);
    return out;
  };
  switch (type) {
    // Coercing a symbol to a string throws a TypeError, so these types are described by name
    // alone.
    case napi_undefined:
    case napi_null:
    case napi_symbol:
    case napi_external:
      return type_name(type);
    case napi_boolean:
    case napi_number:
    case napi_bigint:
      return std::string(type_name(type)) + " " + plain_text(value);
    case napi_function: {
      napi_value name = nullptr;
      std::string text;
      if (napi_get_named_property(env, value, "name", &name) == napi_ok) text = plain_text(name);
      return "Function " + (text.empty() ? std::string("<anonymous>") : text);
    }
    case napi_object: {
      napi_value global = nullptr, json = nullptr, stringify = nullptr, out = nullptr;
      std::string text;
      if (napi_get_global(env, &global) == napi_ok && napi_get_named_property(env, global, "JSON", &json) == napi_ok &&
          napi_get_named_property(env, json, "stringify", &stringify) == napi_ok &&
          napi_call_function(env, json, stringify, 1, &value, &out) == napi_ok) {
        napi_valuetype out_type = napi_undefined;
        // JSON.stringify gives undefined, not a string, when toJSON returns undefined. Without
        // this check the message would read "Object undefined".
        if (napi_typeof(env, out, &out_type) == napi_ok && out_type == napi_string) text = plain_text(out);
      }
      // An exception left pending here would make later Node-API calls fail and would win over the
      // conversion error in throw_error.
      bool pending = false;
      napi_is_exception_pending(env, &pending);
      if (pending) {
        napi_value ignored = nullptr;
        napi_get_and_clear_last_exception(env, &ignored);
      }
      return text.empty() ? std::string("Object") : "Object " + text;
    }
    default:
      return type_name(type);
  }
}

// Uses the type alone, so it runs no user code. Passing true to to_u32 reads "Failed to convert
// JavaScript value of type `Boolean` into an unsigned 32-bit integer".
ClientError conversion_error(napi_env env, napi_status status, napi_value value, const char* target) {
  napi_valuetype type = napi_undefined;
  napi_typeof(env, value, &type);
  return ClientError(
      status, std::string("Failed to convert JavaScript value of type `") + type_name(type) + "` into " + target);
}

}  // namespace

Result<std::string> to_text(napi_env env, napi_value value) {
  // One call for short strings: the copy is complete when it stopped short
  // of the buffer by more than one UTF-8 sequence (up to 4 bytes), since the
  // copy never splits a sequence.
  char buf[256];
  size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, value, buf, sizeof buf, &length);
  if (status != napi_ok) {
    return ClientError(status, "Failed to convert JavaScript value `" + describe_value(env, value) + "` into a string");
  }
  // The buffer holds 255 bytes and a terminator, so a length up to 250 is returned at once. From
  // 251 on the text may have been cut, and it is measured and read again in full, even if it
  // happened to fit.
  if (length + 4 < sizeof buf - 1) return std::string(buf, length);
  status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  std::string out(length, '\0');
  if (status == napi_ok) status = napi_get_value_string_utf8(env, value, out.data(), length + 1, &length);
  if (status != napi_ok) {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    return ClientError(status,
                       std::string("Failed to read the text of a JavaScript value of type `") + type_name(type) + "`");
  }
  return out;
}

namespace {

// A value read by one Node-API call that writes it to its last argument.
template <auto get, class T>
Result<T> read_as(napi_env env, napi_value value, const char* expected) {
  // The status comes from the getter's own type check. A number of the right type is not
  // range-checked here: to_u32 reads -1 as 4294967295, and to_i64 reads NaN as 0. Callers that
  // must refuse such input use the exact readers.
  T out{};
  napi_status status = get(env, value, &out);
  if (status != napi_ok) return conversion_error(env, status, value, expected);
  return out;
}

}  // namespace

Result<bool> to_bool(napi_env env, napi_value value) {
  return read_as<napi_get_value_bool, bool>(env, value, "a boolean");
}
Result<uint32_t> to_u32(napi_env env, napi_value value) {
  return read_as<napi_get_value_uint32, uint32_t>(env, value, "an unsigned 32-bit integer");
}
Result<int64_t> to_i64(napi_env env, napi_value value) {
  return read_as<napi_get_value_int64, int64_t>(env, value, "a signed 64-bit integer");
}
Result<double> to_f64(napi_env env, napi_value value) {
  return read_as<napi_get_value_double, double>(env, value, "a number");
}

namespace {

// Reads a number or BigInt into the native integer type `Int`.
template <class Int>
Result<Int> to_int_exact(napi_env env, napi_value value, const char* target) {
  napi_valuetype type = napi_undefined;
  OMBRIX_NAPI(napi_typeof(env, value, &type), "Failed to get the type of a JavaScript value");
  if (type == napi_bigint) {
    Int out = 0;
    bool lossless = false;
    napi_status status = napi_ok;
    if constexpr (std::is_signed_v<Int>) {
      status = napi_get_value_bigint_int64(env, value, &out, &lossless);
    } else {
      status = napi_get_value_bigint_uint64(env, value, &out, &lossless);
    }
    if (status != napi_ok) return ClientError(status, std::string("Failed to read BigInt as ") + target);
    // The call succeeds even when the BigInt does not fit and then stores only its low 64 bits.
    // For example, -1n read as unsigned would become 18446744073709551615, so the flag must be
    // checked before the value is used.
    if (!lossless) {
      return ClientError(Status::InvalidArg, std::string("BigInt is out of the range of ") + target);
    }
    return out;
  }
  if (type != napi_number) return conversion_error(env, napi_number_expected, value, target);
  double number = 0;
  OMBRIX_NAPI(napi_get_value_double(env, value, &number), std::string("Failed to read number as ") + target);
  // NaN has to be refused before the range test: both comparisons there are false for it, and
  // casting it to an integer is undefined behavior.
  if (!std::isfinite(number)) {
    return ClientError(Status::InvalidArg, std::string("Non-finite number cannot be converted into ") + target);
  }
  // Tested before truncation, so -0.5 is refused for an unsigned target although it would truncate
  // to zero. Negative zero is not below 0 and passes as 0.
  if (!std::is_signed_v<Int> && number < 0) {
    return ClientError(Status::InvalidArg, std::string("Negative number cannot be converted into ") + target);
  }
  const double whole = std::trunc(number);
  // Both bounds are powers of two, so the comparisons are exact.
  constexpr double lower = std::is_signed_v<Int> ? -9223372036854775808.0 : 0.0;
  constexpr double upper = std::is_signed_v<Int> ? 9223372036854775808.0 : 18446744073709551616.0;
  // The upper bound is excluded because it is one more than the largest integer. The JavaScript
  // number 9223372036854775807 is already rounded to 2^63, so it is refused as signed but accepted
  // as unsigned, while -2^63 is a valid signed value. This test also keeps the cast below defined.
  if (whole < lower || whole >= upper) {
    return ClientError(Status::InvalidArg, std::string("Number is out of the range of ") + target);
  }
  return static_cast<Int>(whole);
}

}  // namespace

Result<int64_t> to_i64_exact(napi_env env, napi_value value) {
  return to_int_exact<int64_t>(env, value, "a signed 64-bit integer");
}

Result<uint64_t> to_u64_exact(napi_env env, napi_value value) {
  return to_int_exact<uint64_t>(env, value, "an unsigned 64-bit integer");
}

// One value that is not a string fails the whole map: { a: undefined, b: "x" } gives one pair, but
// { a: null } fails with StringExpected.
Result<TextMap> to_text_map(napi_env env, napi_value value) { return to_map<std::string>(env, value, to_text); }

// The result is a position in desc.members, so reordering that list changes what callers receive.
// Text is compared with the member's value, not its name, and the first of two equal values wins.
Result<size_t> to_enum_index(napi_env env, napi_value value, const EnumDesc& desc) {
  auto text = to_text(env, value);
  if (!text.ok()) {
    ClientError inner = std::move(text).error();
    return ClientError(inner.status(), std::string("Failed to convert napi value into enum `") + desc.js_name + "`. " +
                                           status_name(inner.status()) + ", " + inner.reason());
  }
  const std::string& s = text.value();
  for (size_t i = 0; i < desc.members.size(); ++i) {
    if (s == desc.members[i].second) return i;
  }
  return ClientError(Status::InvalidArg, "value `" + s + "` does not match any variant of enum `" + desc.js_name + "`");
}

Result<std::optional<napi_value>> RecordReader::get(const char* field) const {
  // null has no properties: reading one would throw a TypeError without a
  // code, so null reads as an object whose fields are all missing.
  if (is_nullish(env_, object_)) return std::optional<napi_value>();
  napi_value key = nullptr;
  if (napi_status s = napi_create_string_utf8(env_, field, NAPI_AUTO_LENGTH, &key); s != napi_ok) {
    return ClientError(s, "Failed to create property key with `" + std::string(field) + "`" + suffix(field));
  }
  napi_value value = nullptr;
  // A getter or proxy trap may throw here. The exception then stays pending, and throw_error or
  // rejected_promise reports it in place of this error.
  if (napi_status s = napi_get_property(env_, object_, key, &value); s != napi_ok) {
    return ClientError(s, "Failed to get property with field `" + std::string(field) + "`" + suffix(field));
  }
  napi_valuetype type = napi_undefined;
  if (napi_status s = napi_typeof(env_, value, &type); s != napi_ok) {
    return ClientError(s, "Failed to get property with field `" + std::string(field) + "`" + suffix(field));
  }
  // Only undefined counts as absent. A null field is returned as a value, so a converter that does
  // not accept null fails on it.
  if (type == napi_undefined) return std::optional<napi_value>();
  return std::optional<napi_value>(value);
}

namespace {

// A value made by one Node-API call that writes it to its last argument.
template <auto create, class... Args>
Result<napi_value> made(napi_env env, const char* failure, Args... args) {
  // The creator is a template argument and its inputs are passed just before the output pointer,
  // so their order must match the Node-API signature.
  napi_value out = nullptr;
  OMBRIX_NAPI(create(env, args..., &out), failure);
  return out;
}

}  // namespace

// The size is passed along, so the view needs no terminator and may contain null bytes.
Result<napi_value> js_text(napi_env env, std::string_view text) {
  return made<napi_create_string_utf8>(env, "Failed to create a JavaScript string", text.data(), text.size());
}
Result<napi_value> js_bool(napi_env env, bool value) {
  return made<napi_get_boolean>(env, "Failed to create a JavaScript boolean", value);
}
Result<napi_value> js_u32(napi_env env, uint32_t value) {
  return made<napi_create_uint32>(env, "Failed to create a JavaScript number", value);
}
// The result is a double, so a large value may be rounded: 9007199254740993 arrives as
// 9007199254740992. js_i64_exact avoids this.
Result<napi_value> js_i64(napi_env env, int64_t value) {
  return made<napi_create_int64>(env, "Failed to create a JavaScript number", value);
}
Result<napi_value> js_f64(napi_env env, double value) {
  return made<napi_create_double>(env, "Failed to create a JavaScript number", value);
}
Result<napi_value> js_null(napi_env env) { return made<napi_get_null>(env, "Failed to create null"); }
Result<napi_value> js_object(napi_env env) { return made<napi_create_object>(env, "Failed to create napi Object"); }
Result<napi_value> js_undefined(napi_env env) { return made<napi_get_undefined>(env, "Failed to get napi undefined"); }

// Returns the same array handle it was given, not a copy.
Result<napi_value> js_set_element(napi_env env, napi_value array, uint32_t index, napi_value value) {
  OMBRIX_NAPI(napi_set_element(env, array, index, value),
              "Failed to set element with index `" + std::to_string(index) + "`");
  return array;
}

// This is 2^53 - 1. From 2^53 on, neighboring integers share a double: 2^53 + 1 rounds to 2^53.
static constexpr int64_t kMaxSafeInteger = 9007199254740991;

Result<napi_value> js_i64_exact(napi_env env, int64_t value) {
  // The JavaScript type depends on the value: 9007199254740991 is a Number and 9007199254740992 a
  // BigInt. to_i64_exact reads both back. Comparing with both bounds avoids taking the absolute
  // value of INT64_MIN, which would overflow.
  if (value >= -kMaxSafeInteger && value <= kMaxSafeInteger) return js_i64(env, value);
  napi_value out = nullptr;
  OMBRIX_NAPI(napi_create_bigint_int64(env, value, &out), "Failed to create a JavaScript BigInt");
  return out;
}

Result<napi_value> js_u64_exact(napi_env env, uint64_t value) {
  // Values this small fit int64_t, so the cast cannot change them. Larger ones need the unsigned
  // BigInt call, or 2^64 - 1 would arrive as -1.
  if (value <= static_cast<uint64_t>(kMaxSafeInteger)) return js_i64(env, static_cast<int64_t>(value));
  napi_value out = nullptr;
  OMBRIX_NAPI(napi_create_bigint_uint64(env, value, &out), "Failed to create a JavaScript BigInt");
  return out;
}

}  // namespace ombrix
