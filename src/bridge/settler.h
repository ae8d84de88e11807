// How an environment's promises are settled: at once on its JavaScript
// thread, inside a callback scope of the environment's async context, or
// from any other thread through the environment's one thread-safe function,
// which keeps the event loop alive only while such a promise is pending.
// The environment's Addon owns it.
#pragma once

#include <node_api.h>

#include <memory>
#include <mutex>

namespace ombrix {

class Settler {
 public:
  struct Task {
    virtual ~Task() = default;
    virtual void run(napi_env env) = 0;  // on the JavaScript thread, inside a SettleScope
  };

  // On the JavaScript thread of `env`; nullptr when Node-API refuses.
  static std::shared_ptr<Settler> create(napi_env env);
  // At the environment's cleanup: later tasks are dropped.
  void tear_down(napi_env env);

  // Queues `task` from any thread; false (and the task is dropped) when the
  // environment is gone.
  bool post(std::unique_ptr<Task> task);
  void hold(napi_env env);     // a promise began (JavaScript thread)
  void release(napi_env env);  // a promise settled (JavaScript thread)

  napi_async_context context() const { return context_; }

 private:
  static void run_task(napi_env env, napi_value, void* settler, void* task);
  static void finalize(napi_env, void* holder, void*);

  std::mutex mutex_;
  napi_threadsafe_function tsfn_ = nullptr;
  bool alive_ = true;                     // cleared when Node finalizes the thread-safe function
  size_t pending_ = 0;                    // JavaScript thread only
  napi_async_context context_ = nullptr;  // JavaScript thread only
};

// A handle scope and a callback scope on the JavaScript thread, outside any
// JavaScript call: closing the outermost one runs the microtasks that
// settling queued.
class SettleScope {
 public:
  SettleScope(napi_env env, const Settler& settler);
  ~SettleScope();
  SettleScope(const SettleScope&) = delete;
  SettleScope& operator=(const SettleScope&) = delete;

 private:
  napi_env env_;
  napi_handle_scope handles_ = nullptr;
  napi_callback_scope callback_ = nullptr;
};

}  // namespace ombrix
