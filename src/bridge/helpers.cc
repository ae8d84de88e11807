#include "bridge/helpers.h"

#include <string>

#include "bridge/classes.h"

namespace ombrix {

napi_value initialize_helpers(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args(env, info, 1));
    OMBRIX_TRY(napi_valuetype type, type_of(env, args[0]));
    if (type != napi_object) return ClientError(Status::ObjectExpected, "The helpers must be an object");
    EnvData* state = env_data(env);
    if (state == nullptr) return ClientError(Status::GenericFailure, "Failed to get the module's instance data");
    napi_ref ref = nullptr;
    OMBRIX_NAPI(napi_create_reference(env, args[0], 1, &ref), "Failed to create napi reference");
    if (state->helpers != nullptr) napi_delete_reference(env, state->helpers);
    state->helpers = ref;
    return js_undefined(env);
  });
}

Result<napi_value> js_helper(napi_env env, const char* name) {
  const std::string missing =
      std::string("The JavaScript helper `") + name + "` is missing: load the module through its package entry";
  EnvData* state = env_data(env);
  if (state == nullptr || state->helpers == nullptr) return ClientError(Status::GenericFailure, missing);
  napi_value helpers = nullptr, helper = nullptr;
  OMBRIX_NAPI(napi_get_reference_value(env, state->helpers, &helpers), "Failed to get napi reference value");
  OMBRIX_NAPI(napi_get_named_property(env, helpers, name, &helper), missing);
  OMBRIX_TRY(napi_valuetype type, type_of(env, helper));
  if (type != napi_function) return ClientError(Status::GenericFailure, missing);
  return helper;
}

}  // namespace ombrix
