// Class and enum registration, and the helpers every method callback uses
// (arguments, wrap and unwrap, error boundary).
#pragma once

#include <node_api.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/addon_state.h"
#include "bridge/convert.h"
#include "bridge/result.h"

namespace ombrix {

constexpr napi_property_attributes kInstanceMember =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
constexpr napi_property_attributes kStaticMember = napi_static;

struct PropertyRecord {
  const char* name;
  napi_callback getter = nullptr;
  napi_callback setter = nullptr;
  napi_callback method = nullptr;
  napi_property_attributes attributes = kInstanceMember;
  bool is_constructor = false;
};

// Its address identifies the class of each wrapped object, so that unwrap
// refuses a foreign `this`.
struct ClassDesc {
  const char* js_name;
  const char* native_name;  // used in unwrap messages
  std::vector<PropertyRecord> properties;
};

void register_enums(napi_env env, napi_value exports, const std::vector<const EnumDesc*>& enums);
void register_classes(napi_env env, napi_value exports, const std::vector<const ClassDesc*>& classes);

// True inside a native factory's napi_new_instance: constructors return at once.
bool creating_from_native(napi_env env);

// Arguments of one call: exactly `Count` are fetched; missing ones read as undefined.
struct CallArgs {
  static constexpr size_t kMax = 6;
  napi_value self = nullptr;
  napi_value argv[kMax] = {};
  void* data = nullptr;
  napi_value operator[](size_t i) const { return argv[i]; }
};
namespace detail {
Result<CallArgs> fetch_args(napi_env env, napi_callback_info info, size_t count);
}  // namespace detail

template <size_t Count>
Result<CallArgs> get_args(napi_env env, napi_callback_info info) {
  static_assert(Count <= CallArgs::kMax, "CallArgs holds at most kMax arguments");
  return detail::fetch_args(env, info, Count);
}

template <class T>
void finalize_native(napi_env, void* data, void* addon) {
  delete static_cast<T*>(data);
  // Last: this may free the Addon.
  static_cast<Addon*>(addon)->forget_wrapped(data);
}

// Attaches a native object to `self`, listed with its class.
template <class T>
Result<void> wrap_native(napi_env env, napi_value self, const ClassDesc& desc, std::unique_ptr<T> native) {
  Addon* addon = Addon::of(env);
  if (addon == nullptr) return ClientError(Status::GenericFailure, "The module's environment state is missing");
  // The finalizer gets the Addon as its hint: no lookup per instance.
  OMBRIX_NAPI(napi_wrap(env, self, native.get(), finalize_native<T>, addon, nullptr),
              "Failed to wrap the native object");
  addon->add_wrapped(native.release(), &desc);
  return {};
}

Result<void*> unwrap_tagged(napi_env env, napi_value self, const ClassDesc& desc);

template <class T>
Result<T*> unwrap(napi_env env, napi_value self, const ClassDesc& desc) {
  OMBRIX_TRY(void* raw, unwrap_tagged(env, self, desc));
  return static_cast<T*>(raw);
}

// Creates an instance of a registered class from native code, without
// running its constructor, and attaches `native`.
template <class T>
Result<napi_value> new_instance(napi_env env, const ClassDesc& desc, std::unique_ptr<T> native);
Result<napi_value> new_bare_instance(napi_env env, const ClassDesc& desc);

template <class T>
Result<napi_value> new_instance(napi_env env, const ClassDesc& desc, std::unique_ptr<T> native) {
  OMBRIX_TRY(napi_value instance, new_bare_instance(env, desc));
  OMBRIX_RETURN_NOT_OK(wrap_native(env, instance, desc, std::move(native)));
  return instance;
}

// What a callback returns for undefined: a null result reads as undefined
// in JavaScript, with no Node-API call (setters run once per value).
inline Result<napi_value> no_result() { return static_cast<napi_value>(nullptr); }

// A JavaScript function that runs `body` on each call (its failure is
// thrown) and owns it: what the body holds goes with the function.
using FunctionBody = std::function<Result<napi_value>(napi_env, napi_callback_info)>;
Result<napi_value> owning_function(napi_env env, const char* name, FunctionBody body, const char* failure);

// The error boundary of every callback: a failure is thrown into JavaScript,
// a C++ exception never crosses into Node-API.
template <class Body>
napi_value guard(napi_env env, Body&& body) noexcept {
  try {
    Result<napi_value> result = body();
    if (result.ok()) return result.value();
    throw_error(env, std::move(result).error());
  } catch (const std::exception& e) {
    throw_error(env, ClientError(Status::GenericFailure, e.what()));
  } catch (...) {
    throw_error(env, ClientError(Status::GenericFailure, "Unexpected native failure"));
  }
  return nullptr;
}

}  // namespace ombrix
