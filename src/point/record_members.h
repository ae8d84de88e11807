// The members that Point and PointValues share. Each class instantiates the
// callbacks with its own ClassDesc, which gives the type tag and the type
// named in unwrap failures; the behaviour is written once.
#pragma once

#include <memory>
#include <vector>

#include "bridge/classes.h"
#include "point/record.h"

namespace ombrix::record_members {

using ClassFn = const ClassDesc& (*)();
using Body = Result<napi_value> (*)(napi_env env, const CallArgs& args, PointRecord& record);

// A member callback: fetch `Argc` arguments, unwrap `this`, run the body.
template <ClassFn Desc, size_t Argc, Body Fn>
napi_value member(napi_env env, napi_callback_info info) {
  // The lambda returns a Result and guard turns that into the plain napi_value that Node-API
  // expects. Descriptor, argument count and body are all template arguments, so each instantiation
  // is an ordinary function pointer that needs no callback data.
  return guard(env, [&]() -> Result<napi_value> {
    // Argc must cover the highest index the body reads: set_tag reads args[1], so it is registered
    // with 2. This step also supplies args.self for the unwrap below.
    OMBRIX_TRY(CallArgs args, get_args<Argc>(env, info));
    // A failed unwrap returns before the body runs. The record is only borrowed for the call, and
    // the body must not keep the reference.
    OMBRIX_TRY(PointRecord * record, unwrap<PointRecord>(env, args.self, Desc()));
    return Fn(env, args, *record);
  });
}

// The caller owns the new record until it moves it into wrap_native or new_instance.
Result<std::unique_ptr<PointRecord>> record_from_measurement(napi_env env, napi_value measurement);
// Succeeds without a value when the call came through `new`; otherwise the error names the class
// by desc.js_name.
Result<void> check_constructor_call(napi_env env, napi_callback_info info, const ClassDesc& desc);

// Runs in two situations: JavaScript calling `new` with a measurement, or native code creating an
// instance for a record it already has. Only the first builds a record here.
template <ClassFn Desc>
napi_value construct(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    // This must come before the conversion of args[0], because on this path the record does not
    // come from the arguments.
    if (creating_from_native(env)) return args.self;  // the factory attaches the record
    // Checked before the measurement is converted, so a call without `new` reports that mistake
    // and not a conversion error.
    OMBRIX_RETURN_NOT_OK(check_constructor_call(env, info, Desc()));
    OMBRIX_TRY(auto record, record_from_measurement(env, args[0]));
    // Attaching comes last, once nothing else can fail; ownership of the record moves away here.
    OMBRIX_RETURN_NOT_OK(wrap_native(env, args.self, Desc(), std::move(record)));
    return args.self;
  });
}

// The static counterpart of `new`. It does not read args.self, so it works whatever `this` is, and
// the class of the result is fixed by Desc.
template <ClassFn Desc>
napi_value from_measurement(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    // A measurement that fails to convert ends the call before any JavaScript object is created.
    OMBRIX_TRY(auto record, record_from_measurement(env, args[0]));
    return new_instance(env, Desc(), std::move(record));
  });
}

// This and the declarations below match Body, so each can be passed to member as a template
// argument.
Result<napi_value> measurement(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> timestamp(napi_env env, const CallArgs& args, PointRecord& record);
// Sets the timestamp from args[0].
Result<napi_value> set_timestamp(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> tag_names(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> get_tag(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> set_tag(napi_env env, const CallArgs& args, PointRecord& record);
// Succeeds even when the tag does not exist.
Result<napi_value> remove_tag(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> get_field_names(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> has_fields(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> get_field_type(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> get_float_field(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> get_int_field(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> get_uinteger_field(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> get_string_field(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> get_boolean_field(napi_env env, const CallArgs& args, PointRecord& record);
// The typed setters take the name in args[0] and the value in args[1], so they need an Argc of 2.
Result<napi_value> set_float_field(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> set_int_field(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> set_uinteger_field(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> set_string_field(napi_env env, const CallArgs& args, PointRecord& record);
Result<napi_value> set_boolean_field(napi_env env, const CallArgs& args, PointRecord& record);
// Takes a single object of names and values, so an Argc of 1 is enough.
Result<napi_value> set_fields(napi_env env, const CallArgs& args, PointRecord& record);
// Fails when the field does not exist.
Result<napi_value> remove_field(napi_env env, const CallArgs& args, PointRecord& record);

// Constructor, fromMeasurement and the members both classes have with the
// same shape; `measurement` and `timestamp` are left to each class, since
// only Point has their setters.
template <ClassFn Desc>
std::vector<PropertyRecord> shared_properties() {
  // Each entry pairs a body with its argument count, and the two must be changed together. The
  // constructor and fromMeasurement bypass member because there is no record to unwrap yet.
  // tagNames is a getter, so it is read as a property and takes no arguments. The vector is
  // returned by value, so a class can extend its own copy.
  return {
      {.name = "constructor", .method = construct<Desc>, .is_constructor = true},
      {.name = "fromMeasurement", .method = from_measurement<Desc>, .attributes = kStaticMember},
      {.name = "getBooleanField", .method = member<Desc, 1, get_boolean_field>},
      {.name = "getFieldNames", .method = member<Desc, 0, get_field_names>},
      {.name = "getFieldType", .method = member<Desc, 1, get_field_type>},
      {.name = "getFloatField", .method = member<Desc, 1, get_float_field>},
      {.name = "getIntField", .method = member<Desc, 1, get_int_field>},
      {.name = "getStringField", .method = member<Desc, 1, get_string_field>},
      {.name = "getTag", .method = member<Desc, 1, get_tag>},
      {.name = "getUintegerField", .method = member<Desc, 1, get_uinteger_field>},
      {.name = "hasFields", .method = member<Desc, 0, has_fields>},
      {.name = "removeField", .method = member<Desc, 1, remove_field>},
      {.name = "removeTag", .method = member<Desc, 1, remove_tag>},
      {.name = "setBooleanField", .method = member<Desc, 2, set_boolean_field>},
      {.name = "setFields", .method = member<Desc, 1, set_fields>},
      {.name = "setFloatField", .method = member<Desc, 2, set_float_field>},
      {.name = "setIntField", .method = member<Desc, 2, set_int_field>},
      {.name = "setStringField", .method = member<Desc, 2, set_string_field>},
      {.name = "setTag", .method = member<Desc, 2, set_tag>},
      {.name = "setUintegerField", .method = member<Desc, 2, set_uinteger_field>},
      {.name = "tagNames", .getter = member<Desc, 0, tag_names>},
  };
}

}  // namespace ombrix::record_members
