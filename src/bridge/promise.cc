#include "bridge/promise.h"

namespace ombrix {

Result<napi_value> rejected_promise(napi_env env, ClientError error) {
  napi_value reason = nullptr;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    OMBRIX_NAPI(napi_get_and_clear_last_exception(env, &reason), "Get and clear last exception failed");
  } else {
    reason = to_js_error(env, std::move(error));
  }
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  OMBRIX_NAPI(napi_create_promise(env, &deferred, &promise), "Failed to create the promise");
  OMBRIX_NAPI(napi_reject_deferred(env, deferred, reason), "Reject deferred value failed");
  return promise;
}

}  // namespace ombrix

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
