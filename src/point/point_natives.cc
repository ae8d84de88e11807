#include "point/point_natives.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "bridge/classes.h"
#include "enums.h"
#include "point/line_protocol.h"
#include "point/read_encoded.h"

namespace ombrix {
namespace {

// A line buffer larger than this is not kept for the next call.
constexpr size_t kKeptLineCapacity = 64 * 1024;

// formatPoint(text, slots, precision, defaultTags): the line of the one
// encoded point, or null when it has no fields. Without default tags no
// JavaScript runs here, so the caller's reused slots are safe; with them,
// the caller gives slots of their own.
napi_value format_point(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<4>(env, info));
    OMBRIX_TRY(std::optional<TimeUnit> precision, to_optional(env, args[2], [](napi_env e, napi_value v) {
                 return to_enum<TimeUnit>(e, v, kTimeUnitV2Enum);
               }));
    OMBRIX_TRY(std::optional<TextMap> default_tags, to_optional(env, args[3], to_text_map));
    OMBRIX_TRY(ReadPoints read, read_encoded_points(env, args[0], args[1]));
    PointView point;
    if (!read.points.next(point)) return ClientError(Status::GenericFailure, "The encoded point is malformed");
    static thread_local std::string line;
    line.clear();
    if (!to_line_protocol(point, precision, default_tags ? &*default_tags : nullptr, line)) return js_null(env);
    // Default tags come as UTF-8, whatever the point's own text is.
    const bool ascii = read.ascii && !default_tags;
    napi_value text = nullptr;
    napi_status status = ascii ? napi_create_string_latin1(env, line.data(), line.size(), &text)
                               : napi_create_string_utf8(env, line.data(), line.size(), &text);
    OMBRIX_NAPI(status, "Failed to create a JavaScript string");
    if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
    return text;
  });
}

// What setField and setFields take: a boolean, a number or a string.
Result<napi_value> to_field_input(napi_env env, napi_value value) {
  OMBRIX_TRY(napi_valuetype type, type_of(env, value));
  if (type == napi_boolean || type == napi_number || type == napi_string) return value;
  return ClientError(Status::InvalidArg,
                     "Value is non of these types `boolean`, `double`, `unsigned 32-bit integer`, "
                     "`signed 64-bit integer`, `text`, ");
}

// setFields' argument as [name, value, name, value, ...]; every value has
// converted before anything is stored.
Result<napi_value> field_entries(napi_env env, napi_value object) {
  OMBRIX_TRY(auto entries, to_map<napi_value>(env, object, to_field_input));
  napi_value out = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, 2 * entries.size(), &out), "Failed to create napi Array");
  uint32_t index = 0;
  for (const auto& [name, value] : entries) {
    OMBRIX_TRY(napi_value key, js_text(env, name));
    OMBRIX_RETURN_NOT_OK(js_set_element(env, out, index++, key));
    OMBRIX_RETURN_NOT_OK(js_set_element(env, out, index++, value));
  }
  return out;
}

// A value converted by one of the module's conversions, and back.
template <auto To, auto Back>
Result<napi_value> round_trip(napi_env env, napi_value value) {
  OMBRIX_TRY(auto native, To(env, value));
  return Back(env, native);
}

Result<napi_value> field_kind_of(napi_env env, napi_value value) {
  OMBRIX_TRY(size_t index, to_enum_index(env, value, kPointFieldTypeEnum));
  return js_u32(env, static_cast<uint32_t>(index));
}

// A one-argument native: the value converted, or the conversion's failure.
template <Result<napi_value> (*Convert)(napi_env, napi_value)>
napi_value converter(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    return Convert(env, args[0]);
  });
}

Result<void> set_function(napi_env env, napi_value target, const char* name, napi_callback fn) {
  napi_value value = nullptr;
  OMBRIX_NAPI(napi_create_function(env, name, NAPI_AUTO_LENGTH, fn, nullptr, &value), "Failed to register natives");
  OMBRIX_NAPI(napi_set_named_property(env, target, name, value), "Failed to register natives");
  return {};
}

Result<void> set_number(napi_env env, napi_value target, const char* name, int number) {
  napi_value value = nullptr;
  OMBRIX_NAPI(napi_create_int32(env, number, &value), "Failed to register natives");
  OMBRIX_NAPI(napi_set_named_property(env, target, name, value), "Failed to register natives");
  return {};
}

Result<void> make_natives(napi_env env, napi_value exports) {
  napi_value natives = nullptr;
  OMBRIX_NAPI(napi_create_object(env, &natives), "Failed to register natives");
  const std::pair<const char*, napi_callback> functions[] = {
      {"formatPoint", format_point},
      {"textOf", converter<round_trip<to_text, js_text>>},
      {"numberOf", converter<round_trip<to_f64, js_f64>>},
      {"booleanOf", converter<round_trip<to_bool, js_bool>>},
      {"i64Of", converter<round_trip<to_i64, js_i64_exact>>},
      {"i64ExactOf", converter<round_trip<to_i64_exact, js_i64_exact>>},
      {"u64ExactOf", converter<round_trip<to_u64_exact, js_u64_exact>>},
      {"fieldKindOf", converter<field_kind_of>},
      {"fieldInputOf", converter<to_field_input>},
      {"fieldEntriesOf", converter<field_entries>},
  };
  for (const auto& [name, fn] : functions) OMBRIX_RETURN_NOT_OK(set_function(env, natives, name, fn));
  OMBRIX_RETURN_NOT_OK(set_number(env, natives, "BITS", kBitsFlag));
  OMBRIX_RETURN_NOT_OK(set_number(env, natives, "TIMESTAMP", kTimestamp));
  OMBRIX_NAPI(napi_set_named_property(env, exports, "points", natives), "Failed to register natives");
  return {};
}

}  // namespace

void register_point_natives(napi_env env, napi_value exports) {
  Result<void> made = make_natives(env, exports);
  if (!made.ok()) throw_error(env, std::move(made).error());
}

}  // namespace ombrix
