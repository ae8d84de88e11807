// The promise bridge: a task runs on the worker pool (or waits on a transport
// without holding a thread) and settles a JavaScript promise exactly once.
// Every promise settles one way: at once when its outcome comes on its
// JavaScript thread, else through the environment's Settler.
#pragma once

#include <node_api.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "bridge/addon_state.h"
#include "bridge/result.h"
#include "bridge/settler.h"
#include "runtime/worker_pool.h"

namespace ombrix {

template <class T>
using Resolver = std::function<Result<napi_value>(napi_env, T)>;

namespace detail {

template <class T>
struct PromiseState {
  napi_env env = nullptr;
  napi_deferred deferred = nullptr;
  Resolver<T> resolver;
  napi_ref keep_alive = nullptr;
  std::shared_ptr<Settler> settler;
  std::thread::id js_thread;  // where an outcome settles at once
  std::mutex mutex;
  bool posted = false;
  std::thread::id starter;         // the thread running the task's start, while it runs
  bool dropped_unwinding = false;  // a Completion died in an exception that start threw
};

void release_keep_alive(napi_env env, napi_ref& ref);

// JavaScript thread: turns the outcome into the promise's value or reason.
template <class T>
void settle_state(napi_env env, PromiseState<T>& state, Result<T> outcome) {
  Result<napi_value> value =
      outcome.ok() ? state.resolver(env, std::move(outcome).value()) : Result<napi_value>(std::move(outcome).error());
  state.settler->release(env);
  release_keep_alive(env, state.keep_alive);
  if (value.ok()) {
    if (napi_resolve_deferred(env, state.deferred, value.value()) == napi_ok) return;
    value = ClientError(Status::GenericFailure, "Resolve deferred value failed");
  }
  napi_reject_deferred(env, state.deferred, to_js_error(env, std::move(value).error()));
}

template <class T>
struct SettleTask final : Settler::Task {
  SettleTask(std::shared_ptr<PromiseState<T>> s, Result<T> r) : state(std::move(s)), result(std::move(r)) {}
  void run(napi_env env) override { settle_state(env, *state, std::move(result)); }
  std::shared_ptr<PromiseState<T>> state;
  Result<T> result;
};

// The first outcome settles the promise; later ones are dropped. A
// Completion dropped unsettled never settles in place, since it may be
// dropped while the environment tears down.
template <class T>
void post_outcome(const std::shared_ptr<PromiseState<T>>& state, Result<T> outcome, bool may_settle_here = true) {
  {
    std::lock_guard lock(state->mutex);
    if (state->posted) return;
    state->posted = true;
  }
  if (!may_settle_here || std::this_thread::get_id() != state->js_thread) {
    state->settler->post(std::make_unique<SettleTask<T>>(state, std::move(outcome)));
    return;
  }
  SettleScope scope(state->env, *state->settler);
  settle_state(state->env, *state, std::move(outcome));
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
        // Unwinding out of start: run_start reports the exception's text.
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

// Creates the promise, holding the environment's Settler until it settles.
template <class T>
Result<std::pair<napi_value, std::shared_ptr<PromiseState<T>>>> create_promise(napi_env env, Resolver<T> resolver,
                                                                               napi_ref keep_alive) {
  Addon* addon = Addon::of(env);
  napi_value promise = nullptr;
  auto state = std::make_shared<PromiseState<T>>();
  state->keep_alive = keep_alive;
  if (addon == nullptr || addon->settler == nullptr) {
    release_keep_alive(env, state->keep_alive);
    return ClientError(Status::GenericFailure, "The module's environment state is missing");
  }
  if (napi_status s = napi_create_promise(env, &state->deferred, &promise); s != napi_ok) {
    release_keep_alive(env, state->keep_alive);
    return ClientError(s, "Failed to create the promise");
  }
  state->env = env;
  state->resolver = std::move(resolver);
  state->settler = addon->settler;
  state->js_thread = std::this_thread::get_id();
  state->settler->hold(env);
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
// less than the hop to a worker thread.
template <class T>
Result<napi_value> start_promise_here(napi_env env, std::function<void(Completion<T>)> start, Resolver<T> resolver,
                                      napi_ref keep_alive = nullptr) {
  OMBRIX_TRY(auto created, detail::create_promise<T>(env, std::move(resolver), keep_alive));
  detail::run_start<T>(start, created.second);
  return created.first;
}

// A promise rejected at once: argument failures of promise-returning calls
// reject instead of throwing. An exception already pending is the reason.
Result<napi_value> rejected_promise(napi_env env, ClientError error);

}  // namespace ombrix
