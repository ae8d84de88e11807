/*
 * Carries tasks from any thread to the JavaScript thread and runs them inside a SettleScope. post
 * hands a task to the thread-safe function, which later calls run_task; hold and release count
 * pending promises, and finalize ends posting by clearing alive_ under the mutex that post takes.
 */
#include "bridge/settler.h"

namespace ombrix {

std::shared_ptr<Settler> Settler::create(napi_env env) {
  auto settler = std::make_shared<Settler>();
  napi_value name = nullptr;
  if (napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name) != napi_ok ||
      napi_async_init(env, nullptr, name, &settler->context_) != napi_ok) {
    return nullptr;
  }
  // The thread-safe function holds the Settler until Node finalizes it, so
  // a post from another thread never outlives what it posts to.
  auto* holder = new std::shared_ptr<Settler>(settler);
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, holder, finalize, settler.get(), run_task,
                                      &settler->tsfn_) != napi_ok) {
    delete holder;
    napi_async_destroy(env, settler->context_);
    return nullptr;
  }
  // A new thread-safe function keeps the event loop alive; an idle one must not, so hold
  // references it again when needed.
  napi_unref_threadsafe_function(env, settler->tsfn_);
  return settler;
}

void Settler::tear_down(napi_env env) {
  if (context_ != nullptr) napi_async_destroy(env, context_);
  context_ = nullptr;
}

bool Settler::post(std::unique_ptr<Task> task) {
  std::lock_guard lock(mutex_);
  if (!alive_) return false;
  // The mutex stays held across this call so that finalize cannot clear alive_ between the check
  // and the use of tsfn_.
  if (napi_call_threadsafe_function(tsfn_, task.get(), napi_tsfn_nonblocking) != napi_ok) return false;
  task.release();  // run_task owns it now
  return true;
}

void Settler::hold(napi_env env) {
  // Only the steps 0 to 1 and 1 to 0 touch the function: three holds reference it once, and the
  // third release lets go.
  if (pending_++ == 0) napi_ref_threadsafe_function(env, tsfn_);
}

void Settler::release(napi_env env) {
  if (pending_ > 0 && --pending_ == 0) napi_unref_threadsafe_function(env, tsfn_);
}

void Settler::run_task(napi_env env, napi_value, void* settler, void* data) {
  // Owned before the env check, so the task is freed even when it is not run.
  std::unique_ptr<Task> task(static_cast<Task*>(data));
  if (env == nullptr) return;  // the environment is going away
  SettleScope scope(env, *static_cast<Settler*>(settler));
  task->run(env);
}

void Settler::finalize(napi_env, void* data, void*) {
  auto* holder = static_cast<std::shared_ptr<Settler>*>(data);
  {
    std::lock_guard lock((*holder)->mutex_);
    (*holder)->alive_ = false;
  }
  // Outside the lock, because this may destroy the Settler and its mutex.
  delete holder;
}

SettleScope::SettleScope(napi_env env, const Settler& settler) : env_(env) {
  napi_open_handle_scope(env, &handles_);
  napi_value resource = nullptr;
  if (settler.context() != nullptr && napi_get_global(env, &resource) == napi_ok) {
    napi_open_callback_scope(env, resource, settler.context(), &callback_);
  }
}

SettleScope::~SettleScope() {
  if (callback_ != nullptr) napi_close_callback_scope(env_, callback_);
  if (handles_ != nullptr) napi_close_handle_scope(env_, handles_);
}

}  // namespace ombrix
