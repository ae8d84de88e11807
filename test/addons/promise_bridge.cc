// A module for test/promise-bridge.test.mjs: each export starts a promise
// the way the client's methods do (on the JavaScript thread or on the
// worker pool) and settles it from where its case needs: at once, from a
// thread of its own after a delay, or not at all.
#include <node_api.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bridge/addon_state.h"
#include "bridge/classes.h"
#include "bridge/convert.h"
#include "bridge/promise.h"

namespace ombrix {
namespace {

using Done = Completion<int64_t>;

Result<napi_value> as_number(napi_env env, int64_t value) { return js_i64(env, value); }

// Completes `done` from a thread of its own after `ms`, whatever became of
// the environment meanwhile.
void complete_later(Done done, Result<int64_t> outcome, int64_t ms) {
  std::thread([done = std::move(done), outcome = std::move(outcome), ms]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    done.complete(std::move(outcome));
  }).detach();
}

// here(value): completed inside the call.
Result<napi_value> here(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(int64_t value, to_i64(env, args[0]));
  return start_promise_here<int64_t>(
      env, [value](Done done) { done.complete(value); }, as_number);
}

// later(value, ms): completed from another thread.
Result<napi_value> later(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(int64_t value, to_i64(env, args[0]));
  OMBRIX_TRY(int64_t ms, to_i64(env, args[1]));
  return start_promise_here<int64_t>(
      env, [=](Done done) { complete_later(std::move(done), value, ms); }, as_number);
}

// onPool(value): started and completed on a worker thread.
Result<napi_value> on_pool(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(int64_t value, to_i64(env, args[0]));
  return spawn_promise<int64_t>(
      env, [value](Done done) { done.complete(value); }, as_number);
}

// fail(message, ms): completed with a failure, inside the call when ms < 0.
Result<napi_value> fail(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(std::string message, to_text(env, args[0]));
  OMBRIX_TRY(int64_t ms, to_i64(env, args[1]));
  auto start = [=](Done done) {
    ClientError error(Status::Cancelled, message);
    if (ms < 0) return done.complete(std::move(error));
    complete_later(std::move(done), std::move(error), ms);
  };
  return start_promise_here<int64_t>(env, start, as_number);
}

// drop(onThread): the Completion is dropped without completing, inside the
// call or on another thread.
Result<napi_value> drop(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(bool on_thread, to_bool(env, args[0]));
  auto start = [on_thread](Done done) {
    if (on_thread) std::thread([dropped = std::move(done)] {}).detach();
  };
  return start_promise_here<int64_t>(env, start, as_number);
}

// throwInStart(text?): start throws while it holds the Completion; a
// std::exception with the text, else something that is not one.
Result<napi_value> throw_in_start(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(auto text, to_optional(env, args[0], to_text));
  auto start = [text](Done held) {
    if (text) throw std::runtime_error(*text);
    throw 42;
  };
  return start_promise_here<int64_t>(env, start, as_number);
}

// completeThenThrow(value): the first outcome stands.
Result<napi_value> complete_then_throw(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(int64_t value, to_i64(env, args[0]));
  auto start = [value](Done done) {
    done.complete(value);
    throw std::runtime_error("after the outcome");
  };
  return start_promise_here<int64_t>(env, start, as_number);
}

// resolverFails(message): the outcome is a success the resolver refuses.
Result<napi_value> resolver_fails(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(std::string message, to_text(env, args[0]));
  auto refuse = [message](napi_env, int64_t) -> Result<napi_value> {
    return ClientError(Status::GenericFailure, message);
  };
  return start_promise_here<int64_t>(
      env, [](Done done) { complete_later(std::move(done), 1, 0); }, refuse);
}

// keepAlive(object, ms): `object` is referenced until the promise, completed
// from another thread after `ms`, settles.
Result<napi_value> keep_alive(napi_env env, const CallArgs& args) {
  OMBRIX_TRY(int64_t ms, to_i64(env, args[1]));
  napi_ref ref = nullptr;
  OMBRIX_NAPI(napi_create_reference(env, args[0], 1, &ref), "Failed to reference the object");
  return start_promise_here<int64_t>(
      env, [ms](Done done) { complete_later(std::move(done), 1, ms); }, as_number, ref);
}

template <Result<napi_value> (*Body)(napi_env, const CallArgs&)>
napi_value exported(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<2>(env, info));
    return Body(env, args);
  });
}

}  // namespace
}  // namespace ombrix

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace ombrix;
  if (Addon::create(env) == nullptr) {
    napi_throw_error(env, nullptr, "Failed to set up the module's environment state");
    return nullptr;
  }
  const std::pair<const char*, napi_callback> functions[] = {
      {"here", exported<here>},
      {"later", exported<later>},
      {"onPool", exported<on_pool>},
      {"fail", exported<fail>},
      {"drop", exported<drop>},
      {"throwInStart", exported<throw_in_start>},
      {"completeThenThrow", exported<complete_then_throw>},
      {"resolverFails", exported<resolver_fails>},
      {"keepAlive", exported<keep_alive>},
  };
  for (const auto& [name, callback] : functions) {
    napi_value fn = nullptr;
    if (napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &fn) != napi_ok ||
        napi_set_named_property(env, exports, name, fn) != napi_ok) {
      napi_throw_error(env, nullptr, "Failed to export a function");
      return nullptr;
    }
  }
  return exports;
}
