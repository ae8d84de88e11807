/*
 * Builds promises that are already rejected, and frees the reference a promise holds while
 * pending.
 */
#include "bridge/promise.h"

namespace ombrix {

Result<napi_value> rejected_promise(napi_env env, ClientError error) {
  napi_value reason = nullptr;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    // The exception must be cleared before napi_create_promise, which fails while one is pending;
    // `error` is then dropped.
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

namespace detail {

void release_keep_alive(napi_env env, napi_ref& ref) {
  if (ref == nullptr) return;
  uint32_t count = 0;
  napi_reference_unref(env, ref, &count);
  napi_delete_reference(env, ref);
  // Nulling the caller's variable makes a second call do nothing.
  ref = nullptr;
}

}  // namespace detail
}  // namespace ombrix
