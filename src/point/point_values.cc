/*
 * Describes the PointValues class and implements its two generic field members. Both get_field and
 * set_field convert their JavaScript arguments before touching the PointRecord, so a failed
 * conversion ends the call with the record as it was. The description starts from the properties
 * record_members supplies and adds the ones listed here.
 */
#include "point/point_values.h"

#include "enums.h"
#include "point/field_values.h"
#include "point/record_members.h"

namespace ombrix {
namespace {

Result<std::optional<FieldKind>> to_optional_kind(napi_env env, napi_value value) {
  return to_optional(env, value,
                     [](napi_env e, napi_value v) { return to_enum<FieldKind>(e, v, kPointFieldTypeEnum); });
}

using record_members::member;

Result<napi_value> get_field(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  // The kind is checked but does not change what is returned.
  OMBRIX_TRY(std::optional<FieldKind> kind, to_optional_kind(env, args[1]));
  (void)kind;
  const FieldValue* value = record.fields.find(name);
  if (value == nullptr) return js_null(env);
  return field_to_js(env, *value);
}

Result<napi_value> set_field(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::string name, to_text(env, args[0]));
  OMBRIX_TRY(FieldInput input, to_field_input(env, args[1]));
  OMBRIX_TRY(std::optional<FieldKind> kind, to_optional_kind(env, args[2]));
  // Nothing is stored until this last check passes. The set that follows replaces a value under
  // the same name even when its kind differs, so a Float 1 can become a String.
  OMBRIX_TRY(FieldValue value, field_from_input(std::move(input), kind));
  record.fields.set(std::move(name), std::move(value));
  return no_result();
}

ClassDesc make_desc() {
  ClassDesc desc{"PointValues", "PointValues", record_members::shared_properties<point_values_class>()};
  auto& props = desc.properties;
  props.push_back({.name = "getField", .method = member<point_values_class, 2, get_field>});
  props.push_back({.name = "measurement", .getter = member<point_values_class, 0, record_members::measurement>});
  props.push_back({.name = "setField", .method = member<point_values_class, 3, set_field>});
  props.push_back({.name = "setTimestamp", .method = member<point_values_class, 1, record_members::set_timestamp>});
  props.push_back({.name = "timestamp", .getter = member<point_values_class, 0, record_members::timestamp>});
  return desc;
}

}  // namespace

// The description is built on the first call, an initialization C++ guards across threads, and
// later calls return the same object.
const ClassDesc& point_values_class() {
  static const ClassDesc desc = make_desc();
  return desc;
}

}  // namespace ombrix
