// The promise bridge: a task runs on the worker pool (or waits on a transport
// without holding a thread) and settles a JavaScript promise exactly once,
// through one thread-safe function per promise.
#pragma once

#include <node_api.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "bridge/result.h"
#include "runtime/worker_pool.h"

namespace ombrix {

template <class T>
using Resolver = std::function<Result<napi_value>(napi_env, T)>;

namespace detail {

// The thread-safe function shared by an environment's promises that have
// none of their own, for outcomes from other threads. It keeps the event
// loop alive only while such a promise is pending.
struct Settler {
  struct Task {
    virtual ~Task() = default;
    virtual void run(napi_env env) = 0;  // env is null when the environment is gone
  };

  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;
  bool alive = true;   // cleared when Node finalizes the thread-safe function
  size_t pending = 0;  // JavaScript thread only

  // Queues `task` from any thread; false (and the task is dropped) when gone.
  bool post(std::unique_ptr<Task> task);
  void hold(napi_env env);     // a promise began (JavaScript thread)
  void release(napi_env env);  // a promise settled (JavaScript thread)
};

// The Settler of `env`, created on first use.
Result<std::shared_ptr<Settler>> settler_of(napi_env env);

template <class T>
struct PromiseState {
  napi_deferred deferred = nullptr;
  napi_threadsafe_function tsfn = nullptr;
  Resolver<T> resolver;
  napi_ref keep_alive = nullptr;
  std::mutex mutex;
  bool tsfn_alive = true;  // cleared when Node finalizes the tsfn (release or teardown)
  bool posted = false;
  std::thread::id starter;         // the pool thread running the task's start, while it runs
  bool dropped_unwinding = false;  // a Completion died in an exception that start threw
  napi_env env = nullptr;
  std::thread::id js_thread;         // where an outcome settles at once, without the thread-safe function
  std::shared_ptr<Settler> settler;  // instead of a thread-safe function of its own
};

template <class T>
struct Outcome {
  explicit Outcome(Result<T> r) : result(std::move(r)) {}
  Result<T> result;
};

void release_keep_alive(napi_env env, napi_ref& ref);
Result<napi_threadsafe_function> create_tsfn(napi_env env, void* context, napi_finalize finalize,
                                             napi_threadsafe_function_call_js call_js);

// A callback scope on the JavaScript thread, outside any JavaScript call
// too: closing the outermost one runs the microtasks that settling queued.
class SettleScope {
 public:
  explicit SettleScope(napi_env env);
  ~SettleScope();
  SettleScope(const SettleScope&) = delete;
  SettleScope& operator=(const SettleScope&) = delete;

 private:
  napi_env env_;
  napi_handle_scope handles_ = nullptr;
  napi_callback_scope callback_ = nullptr;
};

template <class T>
void settle_state(napi_env env, PromiseState<T>& state, Result<T> outcome);

template <class T>
struct SettleTask final : Settler::Task {
  SettleTask(std::shared_ptr<PromiseState<T>> s, Result<T> r) : state(std::move(s)), result(std::move(r)) {}
  void run(napi_env env) override {
    if (env != nullptr) settle_state(env, *state, std::move(result));
  }
  std::shared_ptr<PromiseState<T>> state;
  Result<T> result;
};

// Settles the promise unless it settled already: at once on its JavaScript
// thread (no hop through the event loop), else through the thread-safe
// function. A Completion dropped unsettled always takes the thread-safe
// function, since it may be dropped while the environment tears down.
template <class T>
void post_outcome(const std::shared_ptr<PromiseState<T>>& state, Result<T> outcome, bool may_settle_here = true) {
  {
    std::lock_guard lock(state->mutex);
    if (!state->tsfn_alive || state->posted) return;
    state->posted = true;
    if (!may_settle_here || std::this_thread::get_id() != state->js_thread) {
      if (state->settler) {
        state->settler->post(std::make_unique<SettleTask<T>>(state, std::move(outcome)));
        return;
      }
      auto* block = new Outcome<T>(std::move(outcome));
      if (napi_call_threadsafe_function(state->tsfn, block, napi_tsfn_nonblocking) != napi_ok) delete block;
      return;
    }
  }
  SettleScope scope(state->env);
  settle_state(state->env, *state, std::move(outcome));
}

template <class T>
void settle(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<Outcome<T>> outcome(static_cast<Outcome<T>*>(data));
  if (env == nullptr) return;  // the environment is going away
  settle_state(env, **static_cast<std::shared_ptr<PromiseState<T>>*>(context), std::move(outcome->result));
}

template <class T>
void settle_state(napi_env env, PromiseState<T>& state, Result<T> outcome) {
  Result<napi_value> value = outcome.ok() ? state.resolver(env, std::move(std::move(outcome).value()))
                                          : Result<napi_value>(std::move(outcome).error());
  if (state.settler) {
    state.settler->release(env);
  } else if (napi_status s = napi_release_threadsafe_function(state.tsfn, napi_tsfn_release); s != napi_ok) {
    value = ClientError(s, "Failed to release the thread-safe function of the promise");
  }
  release_keep_alive(env, state.keep_alive);
  if (value.ok()) {
    if (napi_resolve_deferred(env, state.deferred, value.value()) == napi_ok) return;
    value = ClientError(Status::GenericFailure, "Resolve deferred value failed");
  }
  napi_reject_deferred(env, state.deferred, to_js_error(env, std::move(value).error()));
}

template <class T>
void finalize_state(napi_env, void* context, void*) {
  auto* holder = static_cast<std::shared_ptr<PromiseState<T>>*>(context);
  {
    std::lock_guard lock((*holder)->mutex);
    (*holder)->tsfn_alive = false;
  }
  delete holder;
}

}  // namespace detail

// Settles its promise once, from any thread. Dropped unsettled, it rejects
// with "Panic in async function", so no promise is left pending.
template <class T>
class Completion {
 public:
  explicit Completion(std::shared_ptr<detail::PromiseState<T>> state) : state_(std::move(state)) {}
  Completion(Completion&&) noexcept = default;
  Completion& operator=(Completion&&) noexcept = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  ~Completion() {
    if (!state_) return;
    if (std::uncaught_exceptions() > 0) {
      std::lock_guard lock(state_->mutex);
      if (state_->starter == std::this_thread::get_id()) {
        // Unwinding out of start: the task wrapper reports the exception's text.
        state_->dropped_unwinding = true;
        return;
      }
    }
    auto state = std::move(state_);
    detail::post_outcome(state, Result<T>(ClientError(Status::GenericFailure, "Panic in async function")), false);
  }

  // On the promise's JavaScript thread the promise settles before this
  // returns; from any other thread, on the JavaScript thread later.
  void complete(Result<T> outcome) {
    auto state = std::move(state_);
    if (state) detail::post_outcome(state, std::move(outcome));
  }

 private:
  std::shared_ptr<detail::PromiseState<T>> state_;
};

namespace detail {

// Creates the promise and its thread-safe function (or, with `settler`,
// takes a hold on the shared one); the state then owns both.
template <class T>
Result<std::pair<napi_value, std::shared_ptr<PromiseState<T>>>> create_promise(
    napi_env env, Resolver<T> resolver, napi_ref keep_alive, std::shared_ptr<Settler> settler = nullptr) {
  auto state = std::make_shared<PromiseState<T>>();
  state->resolver = std::move(resolver);
  state->keep_alive = keep_alive;
  state->env = env;
  state->js_thread = std::this_thread::get_id();
  napi_value promise = nullptr;
  if (napi_status s = napi_create_promise(env, &state->deferred, &promise); s != napi_ok) {
    release_keep_alive(env, state->keep_alive);
    return ClientError(s, "Failed to create the promise");
  }
  if (settler) {
    settler->hold(env);
    state->settler = std::move(settler);
    return std::make_pair(promise, std::move(state));
  }
  auto* holder = new std::shared_ptr<PromiseState<T>>(state);
  auto tsfn = create_tsfn(env, holder, finalize_state<T>, settle<T>);
  if (!tsfn.ok()) {
    delete holder;
    release_keep_alive(env, state->keep_alive);
    return std::move(tsfn).error();
  }
  state->tsfn = tsfn.value();
  return std::make_pair(promise, std::move(state));
}

// Runs `start` with the promise's Completion; an exception it throws settles
// the promise with its text.
template <class T>
void run_start(const std::function<void(Completion<T>)>& start, const std::shared_ptr<PromiseState<T>>& state) {
  {
    std::lock_guard lock(state->mutex);
    state->starter = std::this_thread::get_id();
  }
  std::optional<ClientError> failure;
  try {
    start(Completion<T>(state));
  } catch (const std::exception& e) {
    failure.emplace(Status::GenericFailure, e.what());
  } catch (...) {
    failure.emplace(Status::GenericFailure, "Panic in async function");
  }
  bool dropped = false;
  {
    std::lock_guard lock(state->mutex);
    state->starter = std::thread::id();
    dropped = state->dropped_unwinding;
  }
  if (failure) {
    post_outcome(state, Result<T>(std::move(*failure)));
  } else if (dropped) {
    post_outcome(state, Result<T>(ClientError(Status::GenericFailure, "Panic in async function")));
  }
}

}  // namespace detail

// Creates the promise on the JavaScript thread and hands its Completion to
// `start`, which runs on the worker pool. `keep_alive`, when given, is a
// reference that is released when the promise settles.
template <class T>
Result<napi_value> spawn_promise(napi_env env, std::function<void(Completion<T>)> start, Resolver<T> resolver,
                                 napi_ref keep_alive = nullptr) {
  OMBRIX_TRY(auto created, detail::create_promise<T>(env, std::move(resolver), keep_alive));
  auto [promise, state] = std::move(created);
  bool spawned = runtime::spawn([start = std::move(start), state = state]() { detail::run_start<T>(start, state); });
  if (!spawned) {
    detail::post_outcome(state, Result<T>(ClientError(Status::GenericFailure, "The worker pool is not running")));
  }
  return promise;
}

// As spawn_promise, but `start` runs at once on the calling JavaScript
// thread: for work that only hands a request to a transport, which costs
// less than the hop to a worker thread. An outcome on this thread settles
// at once; one from another thread goes through the environment's shared
// thread-safe function, so the promise needs none of its own.
template <class T>
Result<napi_value> start_promise_here(napi_env env, std::function<void(Completion<T>)> start, Resolver<T> resolver,
                                      napi_ref keep_alive = nullptr) {
  auto settler = detail::settler_of(env);
  if (!settler.ok()) {
    detail::release_keep_alive(env, keep_alive);
    return std::move(settler).error();
  }
  OMBRIX_TRY(auto created, detail::create_promise<T>(env, std::move(resolver), keep_alive, settler.value()));
  detail::run_start<T>(start, created.second);
  return created.first;
}

// A promise rejected at once: argument failures of promise-returning calls
// reject instead of throwing. An exception already pending is the reason.
Result<napi_value> rejected_promise(napi_env env, ClientError error);

}  // namespace ombrix
