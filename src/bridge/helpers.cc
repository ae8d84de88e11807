/*
 * Keeps the JavaScript functions that native code calls, as strong references in the environment's
 * Addon keyed by name. keep_helpers walks the object's property names and passes each to
 * keep_helper, which checks and stores one function; js_helper later turns a stored reference back
 * into a function value. keep_helpers has to run before js_helper can find anything.
 */
#include "bridge/helpers.h"

#include <string>

#include "bridge/classes.h"

namespace ombrix {
namespace {

Result<void> keep_helper(napi_env env, Addon& addon, napi_value helpers, napi_value name) {
  OMBRIX_TRY(std::string key, to_text(env, name));
  napi_value fn = nullptr;
  OMBRIX_NAPI(napi_get_property(env, helpers, name, &fn), "Failed to read helper `" + key + "`");
  OMBRIX_TRY(napi_valuetype kind, type_of(env, fn));
  // Checked before a reference exists, so a refusal leaves the map as it was and nothing to
  // delete.
  if (kind != napi_function) return ClientError(Status::FunctionExpected, "Helper `" + key + "` is not a function");
  napi_ref ref = nullptr;
  OMBRIX_NAPI(napi_create_reference(env, fn, 1, &ref), "Failed to keep helper `" + key + "`");
  auto [it, inserted] = addon.helpers.try_emplace(key, ref);
  // On a repeated name try_emplace leaves the old entry in place and `ref` unstored, so the old
  // reference is deleted and its slot takes the new one.
  if (!inserted) {
    napi_delete_reference(env, it->second);
    it->second = ref;
  }
  return {};
}

}  // namespace

Result<void> keep_helpers(napi_env env, napi_value helpers) {
  OMBRIX_TRY(napi_valuetype kind, type_of(env, helpers));
  if (kind != napi_object) return ClientError(Status::ObjectExpected, "initialize expects an object of helpers");
  Addon* addon = Addon::of(env);
  if (addon == nullptr) return ClientError(Status::GenericFailure, "Failed to get the module's environment data");
  napi_value names = nullptr;
  OMBRIX_NAPI(napi_get_property_names(env, helpers, &names), "Failed to read the helpers");
  uint32_t count = 0;
  OMBRIX_NAPI(napi_get_array_length(env, names, &count), "Failed to read the helpers");
  for (uint32_t i = 0; i < count; ++i) {
    napi_value name = nullptr;
    OMBRIX_NAPI(napi_get_element(env, names, i, &name), "Failed to read the helpers");
    // Stops at the first failure; helpers kept by earlier turns stay in the map.
    OMBRIX_RETURN_NOT_OK(keep_helper(env, *addon, helpers, name));
  }
  return {};
}

Result<napi_value> js_helper(napi_env env, const char* name) {
  if (Addon* addon = Addon::of(env); addon != nullptr) {
    if (auto it = addon->helpers.find(name); it != addon->helpers.end()) {
      napi_value fn = nullptr;
      OMBRIX_NAPI(napi_get_reference_value(env, it->second, &fn), std::string("Failed to get helper `") + name + "`");
      return fn;
    }
  }
  return ClientError(Status::GenericFailure, std::string("The module is not initialized: helper `") + name +
                                                 "` is missing (load it through the package, not the .node file)");
}

}  // namespace ombrix
