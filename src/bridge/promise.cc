#include "bridge/promise.h"

namespace ombrix::detail {

void release_keep_alive(napi_env env, napi_ref& ref) {
  if (ref == nullptr) return;
  uint32_t count = 0;
  napi_reference_unref(env, ref, &count);
  napi_delete_reference(env, ref);
  ref = nullptr;
}

Result<napi_threadsafe_function> create_tsfn(napi_env env, void* context, napi_finalize finalize,
                                             napi_threadsafe_function_call_js call_js) {
  napi_value name = nullptr;
  OMBRIX_NAPI(napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name),
              "Failed to create the async resource name");
  napi_threadsafe_function tsfn = nullptr;
  OMBRIX_NAPI(napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, context, finalize, context, call_js,
                                              &tsfn),
              "Failed to create the thread-safe function");
  return tsfn;
}

}  // namespace ombrix::detail
