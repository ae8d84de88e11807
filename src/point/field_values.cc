/*
 * Moves field values between JavaScript and the stored variant, giving a failed Result when types
 * disagree. On the way in, to_field_input picks an alternative from the JavaScript type, and
 * field_from_input checks it against a requested kind before making the stored value. On the way
 * out, field_to_js switches on the stored kind, and typed_field_to_js puts a lookup by name and a
 * kind check before it.
 */
#include "point/field_values.h"

#include "enums.h"

namespace ombrix {
namespace {

// The cases follow the order of FieldInput's alternatives (bool, double, string); reordering that
// variant would mislabel values here and in input_kind without a compile error.
const char* input_kind_word(const FieldInput& input) {
  switch (input.index()) {
    case 0:
      return "boolean";
    case 1:
      return "float";
    default:
      return "string";
  }
}

FieldKind input_kind(const FieldInput& input) {
  switch (input.index()) {
    case 0:
      return FieldKind::Boolean;
    case 1:
      return FieldKind::Float;
    default:
      return FieldKind::String;
  }
}

const char* mismatch_message(FieldKind kind) {
  switch (kind) {
    case FieldKind::Float:
      return "Field exists but is not a float";
    case FieldKind::Integer:
      return "Field exists but is not an integer";
    case FieldKind::UInteger:
      return "Field exists but is not an unsigned integer";
    case FieldKind::String:
      return "Field exists but is not a string";
    case FieldKind::Boolean:
      return "Field exists but is not a boolean";
  }
  return "";
}

}  // namespace

Result<FieldInput> to_field_input(napi_env env, napi_value value) {
  OMBRIX_TRY(napi_valuetype type, type_of(env, value));
  switch (type) {
    case napi_boolean: {
      OMBRIX_TRY(bool b, to_bool(env, value));
      return FieldInput(std::in_place_type<bool>, b);
    }
    case napi_number: {
      OMBRIX_TRY(double d, to_f64(env, value));
      return FieldInput(std::in_place_type<double>, d);
    }
    case napi_string: {
      OMBRIX_TRY(std::string s, to_text(env, value));
      return FieldInput(std::in_place_type<std::string>, std::move(s));
    }
    default:
      return ClientError(Status::InvalidArg,
                         "Value is non of these types `boolean`, `double`, `unsigned 32-bit integer`, "
                         "`signed 64-bit integer`, `text`, ");
  }
}

// Integer and UInteger match no input, since input_kind yields only Boolean, Float or String: the
// number 5 with kind Integer fails, while with Float or no kind it is stored as a double.
Result<FieldValue> field_from_input(FieldInput input, std::optional<FieldKind> kind) {
  if (kind && *kind != input_kind(input)) {
    return ClientError(Status::GenericFailure, std::string("Type mismatch: provided ") + input_kind_word(input) +
                                                   " value but expected type " + field_kind_name(*kind));
  }
  // The two variants number their alternatives differently, bool being 0 in the input but 4 in the
  // stored value, so each case names its target type.
  switch (input.index()) {
    case 0:
      return FieldValue(std::in_place_type<bool>, std::get<bool>(input));
    case 1:
      return FieldValue(std::in_place_type<double>, std::get<double>(input));
    default:
      return FieldValue(std::in_place_type<std::string>, std::move(std::get<std::string>(input)));
  }
}

Result<napi_value> field_to_js(napi_env env, const FieldValue& value) {
  switch (kind_of(value)) {
    case FieldKind::Float:
      return js_f64(env, std::get<double>(value));
    case FieldKind::Integer:
      return js_i64(env, std::get<int64_t>(value));
    case FieldKind::UInteger:
      return js_u64_exact(env, std::get<uint64_t>(value));
    case FieldKind::String:
      return js_text(env, std::get<std::string>(value));
    case FieldKind::Boolean:
      return js_bool(env, std::get<bool>(value));
  }
  return js_null(env);
}

Result<napi_value> typed_field_to_js(napi_env env, const PointRecord& record, const std::string& name, FieldKind kind) {
  const FieldValue* value = record.fields.find(name);
  if (value == nullptr) return js_null(env);
  // Absence is handled first, so a missing name gives null whichever kind is asked for.
  if (kind_of(*value) != kind) return ClientError(Status::GenericFailure, mismatch_message(kind));
  return field_to_js(env, *value);
}

}  // namespace ombrix
