#include "point/record_members.h"

#include "enums.h"
#include "point/field_values.h"

namespace ombrix::record_members {
namespace {

// Serves both tags and fields, hence the template on the value type. Names come out in the map's
// iteration order, and an empty map gives an empty array rather than null.
template <class V>
Result<napi_value> key_array(napi_env env, const SortedMap<V>& map) {
  napi_value array = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env, map.size(), &array), "Failed to create napi Array");
  uint32_t index = 0;
  for (const auto& entry : map) {
    OMBRIX_TRY(napi_value key, js_text(env, entry.first));
    OMBRIX_RETURN_NOT_OK(js_set_element(env, array, index++, key));
  }
  return array;
}

// Converts the name, then the value, and stores the field.
template <class Convert>
Result<napi_value> set_typed_field(napi_env env, const CallArgs& args, PointRecord& record, Convert convert) {
  // Both conversions come before the store, so a bad name or value leaves the record as it was.
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  OMBRIX_TRY(auto value, convert(env, args[1]));
  // The stored alternative is named by the converter's exact result type, so no implicit
  // conversion can pick another one. With to_f64, a JavaScript 3 is stored as floating point, not
  // as an integer.
  record.fields.set(std::move(name), FieldValue(std::in_place_type<decltype(value)>, std::move(value)));
  return no_result();
}

// Only the name is converted here; typed_field_to_js gets the whole record and the wanted kind, so
// the typed getters differ in nothing but that kind.
Result<napi_value> get_typed_field(napi_env env, const CallArgs& args, const PointRecord& record, FieldKind kind) {
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  return typed_field_to_js(env, record, name, kind);
}

}  // namespace

// The text is converted before the record is allocated, so a failure yields no half-built record.
// On success only the measurement has been assigned.
Result<std::unique_ptr<PointRecord>> record_from_measurement(napi_env env, napi_value measurement) {
  OMBRIX_TRY(std::string text, to_text(env, measurement));
  auto record = std::make_unique<PointRecord>();
  record->measurement = std::move(text);
  return record;
}

Result<void> check_constructor_call(napi_env env, napi_callback_info info, const ClassDesc& desc) {
  // Called without `new`, `this` would be the global object or undefined.
  napi_value target = nullptr;
  // Node-API reports a null new target for a plain call, which is what the test below relies on.
  OMBRIX_NAPI(napi_get_new_target(env, info, &target), "Failed to get the new target");
  if (target == nullptr) {
    return ClientError(Status::GenericFailure,
                       std::string("Class constructor `") + desc.js_name + "` cannot be invoked without `new`");
  }
  return {};
}

Result<napi_value> measurement(napi_env env, const CallArgs&, PointRecord& record) {
  // The test is for presence, not content: an empty measurement still comes back as an empty
  // string.
  if (!record.measurement) return js_null(env);
  return js_text(env, *record.measurement);
}

Result<napi_value> timestamp(napi_env env, const CallArgs&, PointRecord& record) {
  // A stored timestamp of 0 counts as present and is returned as a number, not as null.
  if (!record.timestamp) return js_null(env);
  return js_i64_exact(env, *record.timestamp);
}

Result<napi_value> set_timestamp(napi_env env, const CallArgs& args, PointRecord& record) {
  // A failed conversion returns here and keeps the previous timestamp.
  OMBRIX_TRY(int64_t value, to_i64_exact(env, args[0]));
  record.timestamp = value;
  return no_result();
}

Result<napi_value> tag_names(napi_env env, const CallArgs&, PointRecord& record) { return key_array(env, record.tags); }

Result<napi_value> get_tag(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  // The pointer refers to the map's own string, so it must be used before the tags change.
  const std::string* value = record.tags.find(name);
  if (value == nullptr) return js_null(env);
  return js_text(env, *value);
}

Result<napi_value> set_tag(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  OMBRIX_TRY(std::string value, to_text(env, args[1]));
  record.tags.set(std::move(name), std::move(value));
  return no_result();
}

Result<napi_value> remove_tag(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  // The result of erase is ignored, so removing an absent tag succeeds, unlike remove_field.
  record.tags.erase(name);
  return no_result();
}

Result<napi_value> get_field_names(napi_env env, const CallArgs&, PointRecord& record) {
  return key_array(env, record.fields);
}

Result<napi_value> has_fields(napi_env env, const CallArgs&, PointRecord& record) {
  // Only fields count: a record with tags and a timestamp but no fields answers false.
  return js_bool(env, !record.fields.empty());
}

Result<napi_value> get_field_type(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  const FieldValue* value = record.fields.find(name);
  if (value == nullptr) return js_null(env);
  return js_text(env, field_kind_value(kind_of(*value)));
}

Result<napi_value> get_float_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return get_typed_field(env, args, record, FieldKind::Float);
}
Result<napi_value> get_int_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return get_typed_field(env, args, record, FieldKind::Integer);
}
Result<napi_value> get_uinteger_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return get_typed_field(env, args, record, FieldKind::UInteger);
}
Result<napi_value> get_string_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return get_typed_field(env, args, record, FieldKind::String);
}
Result<napi_value> get_boolean_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return get_typed_field(env, args, record, FieldKind::Boolean);
}

Result<napi_value> set_float_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return set_typed_field(env, args, record, to_f64);
}
Result<napi_value> set_int_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return set_typed_field(env, args, record, to_i64);
}
Result<napi_value> set_uinteger_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return set_typed_field(env, args, record, to_u64_exact);
}
Result<napi_value> set_string_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return set_typed_field(env, args, record, to_text);
}
Result<napi_value> set_boolean_field(napi_env env, const CallArgs& args, PointRecord& record) {
  return set_typed_field(env, args, record, to_bool);
}

Result<napi_value> set_fields(napi_env env, const CallArgs& args, PointRecord& record) {
  // All values convert before any is stored.
  OMBRIX_TRY(auto entries, to_map<FieldInput>(env, args[0], to_field_input));
  // Entries are merged into the record: fields that the object does not name stay as they are.
  for (auto& [name, input] : entries) {
    OMBRIX_TRY(FieldValue value, field_from_input(std::move(input), std::nullopt));
    record.fields.set(std::move(name), std::move(value));
  }
  return no_result();
}

Result<napi_value> remove_field(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  // erase tells whether the name existed, so no separate lookup is needed, and a second removal of
  // the same field is an error.
  if (!record.fields.erase(name)) return ClientError(Status::GenericFailure, "Field '" + name + "' not found");
  return no_result();
}

}  // namespace ombrix::record_members
