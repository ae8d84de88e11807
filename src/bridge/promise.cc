/*
 * Holds the parts of the promise bridge that do not depend on the result type. An outcome from
 * another thread enters through Settler::post, and run_settle_task picks it up on the JavaScript
 * thread and runs it inside a SettleScope. The async context and the shared Settler are cached per
 * thread, and environment cleanup hooks clear them.
 */
#include "bridge/promise.h"

namespace ombrix {

Result<napi_value> rejected_promise(napi_env env, ClientError error) {
  napi_value reason = nullptr;
  bool pending = false;
  // The exception must be cleared first, since creating a promise fails while one is pending. The
  // given error is then dropped.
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
namespace {

// One async context per environment for every promise settled in place.
struct SettleContext {
  napi_env env = nullptr;
  napi_async_context context = nullptr;
};
thread_local SettleContext settle_context;

// Resetting the cache keeps a later environment on this thread from matching a destroyed context.
void destroy_settle_context(void*) {
  if (settle_context.context != nullptr) napi_async_destroy(settle_context.env, settle_context.context);
  settle_context = {};
}

napi_async_context context_for(napi_env env) {
  if (settle_context.env == env) return settle_context.context;
  napi_value name = nullptr;
  napi_async_context context = nullptr;
  if (napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_async_init(env, nullptr, name, &context) != napi_ok) {
    return nullptr;
  }
  // The context is cached only once its cleanup is registered. On failure the caller gets null and
  // settles without a callback scope.
  if (napi_add_env_cleanup_hook(env, destroy_settle_context, nullptr) != napi_ok) {
    napi_async_destroy(env, context);
    return nullptr;
  }
  settle_context = {env, context};
  return context;
}

void run_settle_task(napi_env env, napi_value, void*, void* data) {
  // Takes ownership before the null check, so the task is freed even when the environment is gone.
  std::unique_ptr<Settler::Task> task(static_cast<Settler::Task*>(data));
  if (env == nullptr) return;
  SettleScope scope(env);
  task->run(env);
}

thread_local std::shared_ptr<Settler> current_settler;

void finalize_settler(napi_env, void* data, void*) {
  auto* holder = static_cast<std::shared_ptr<Settler>*>(data);
  {
    // The lock must end before the delete, which may destroy the Settler and this mutex with it.
    std::lock_guard lock((*holder)->mutex);
    (*holder)->alive = false;
  }
  delete holder;
}

void forget_settler(void*) { current_settler.reset(); }

}  // namespace

bool Settler::post(std::unique_ptr<Task> task) {
  // Held across the call so that finalize_settler cannot mark the function dead between the check
  // and its use.
  std::lock_guard lock(mutex);
  if (!alive) return false;
  if (napi_call_threadsafe_function(tsfn, task.get(), napi_tsfn_nonblocking) != napi_ok) return false;
  task.release();  // run_settle_task owns it now
  return true;
}

void Settler::hold(napi_env env) {
  // Only the step from 0 to 1 keeps the event loop alive, and only the step back to 0 in release
  // lets it go.
  if (pending++ == 0) napi_ref_threadsafe_function(env, tsfn);
}

void Settler::release(napi_env env) {
  if (pending > 0 && --pending == 0) napi_unref_threadsafe_function(env, tsfn);
}

Result<std::shared_ptr<Settler>> settler_of(napi_env env) {
  // One environment per JavaScript thread.
  if (current_settler) return current_settler;
  auto settler = std::make_shared<Settler>();
  napi_value name = nullptr;
  OMBRIX_NAPI(napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name),
              "Failed to create the async resource name");
  // This copy keeps the Settler alive until finalize_settler deletes it. If creation fails, no
  // finalizer runs, so it is deleted here.
  auto* holder = new std::shared_ptr<Settler>(settler);
  if (napi_status s = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, holder, finalize_settler,
                                                      nullptr, run_settle_task, &settler->tsfn);
      s != napi_ok) {
    delete holder;
    return ClientError(s, "Failed to create the thread-safe function");
  }
  // A new thread-safe function holds the event loop open, which would keep an idle process from
  // exiting.
  napi_unref_threadsafe_function(env, settler->tsfn);
  napi_add_env_cleanup_hook(env, forget_settler, nullptr);
  current_settler = settler;
  return settler;
}

SettleScope::SettleScope(napi_env env) : env_(env) {
  napi_open_handle_scope(env, &handles_);
  napi_value resource = nullptr;
  napi_async_context context = context_for(env);
  if (context != nullptr && napi_get_global(env, &resource) == napi_ok) {
    napi_open_callback_scope(env, resource, context, &callback_);
  }
}

SettleScope::~SettleScope() {
  // Closing this scope can run microtasks, so it comes before the handle scope opened around it is
  // closed.
  if (callback_ != nullptr) napi_close_callback_scope(env_, callback_);
  if (handles_ != nullptr) napi_close_handle_scope(env_, handles_);
}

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
  // The context is passed twice, for the finalizer and for call_js. On failure the caller still
  // owns it.
  OMBRIX_NAPI(
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, context, finalize, context, call_js, &tsfn),
      "Failed to create the thread-safe function");
  return tsfn;
}

}  // namespace ombrix::detail
