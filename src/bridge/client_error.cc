/*
 * Carries a failure as a status, a text and optional extras, and turns it into a JavaScript Error
 * or throws it. A record starts from a status or a caught JavaScript value; the with_ methods then
 * add a cause, properties or more text, and to_js builds the value, recursing through the cause
 * chain. A held reference has one owning record at a time: moves hand it over, and to_js or the
 * destructor releases it. A record holding one must therefore be destroyed on the JavaScript
 * thread.
 */
#include "bridge/client_error.h"

#include <utility>

namespace ombrix {

Status status_from_napi(napi_status status) {
  int n = static_cast<int>(status);
  // The enumerators 0 to 22 are contiguous, so the cast names a real one only within them: 9 gives
  // GenericFailure, 23 gives Unknown. A new enumerator needs this bound raised too.
  if (n >= 0 && n <= 22) return static_cast<Status>(n);
  return Status::Unknown;
}

// The text becomes the `code` of the Error that to_js builds, so changing a string changes what
// JavaScript callers compare against.
const char* status_name(Status status) {
  switch (status) {
    case Status::Ok:
      return "Ok";
    case Status::InvalidArg:
      return "InvalidArg";
    case Status::ObjectExpected:
      return "ObjectExpected";
    case Status::StringExpected:
      return "StringExpected";
    case Status::NameExpected:
      return "NameExpected";
    case Status::FunctionExpected:
      return "FunctionExpected";
    case Status::NumberExpected:
      return "NumberExpected";
    case Status::BooleanExpected:
      return "BooleanExpected";
    case Status::ArrayExpected:
      return "ArrayExpected";
    case Status::GenericFailure:
      return "GenericFailure";
    case Status::PendingException:
      return "PendingException";
    case Status::Cancelled:
      return "Cancelled";
    case Status::EscapeCalledTwice:
      return "EscapeCalledTwice";
    case Status::HandleScopeMismatch:
      return "HandleScopeMismatch";
    case Status::CallbackScopeMismatch:
      return "CallbackScopeMismatch";
    case Status::QueueFull:
      return "QueueFull";
    case Status::Closing:
      return "Closing";
    case Status::BigintExpected:
      return "BigintExpected";
    case Status::DateExpected:
      return "DateExpected";
    case Status::ArrayBufferExpected:
      return "ArrayBufferExpected";
    case Status::DetachableArraybufferExpected:
      return "DetachableArraybufferExpected";
    case Status::WouldDeadlock:
      return "WouldDeadlock";
    case Status::NoExternalBuffersAllowed:
      return "NoExternalBuffersAllowed";
    case Status::Unknown:
      return "Unknown";
  }
  return "Unknown";
}

ClientError::ClientError(Status status, std::string reason) : status_(status), reason_(std::move(reason)) {}

ClientError::ClientError(napi_status status, std::string reason)
    : status_(status_from_napi(status)), reason_(std::move(reason)) {}

ClientError ClientError::from_js_value(napi_env env, napi_value value) {
  // PendingException without a reference makes throw_error return without throwing, and the record
  // stays so when the reference can't be made. Success switches to GenericFailure, the code to_js
  // uses if the held value is not an Error.
  ClientError error(Status::PendingException, "");
  if (napi_create_reference(env, value, 1, &error.js_value_) == napi_ok) {
    error.env_ = env;
    error.status_ = Status::GenericFailure;
  }
  return error;
}

// The source's reference is nulled so that only one destructor releases it; its env_ can stay,
// since release_js_value checks js_value_ first.
ClientError::ClientError(ClientError&& other) noexcept
    : status_(other.status_),
      reason_(std::move(other.reason_)),
      env_(other.env_),
      js_value_(std::exchange(other.js_value_, nullptr)),
      cause_(std::move(other.cause_)),
      properties_(std::move(other.properties_)) {}

ClientError& ClientError::operator=(ClientError&& other) noexcept {
  // Without this check a self-move would release the reference the record still needs.
  if (this != &other) {
    release_js_value();
    status_ = other.status_;
    reason_ = std::move(other.reason_);
    env_ = other.env_;
    js_value_ = std::exchange(other.js_value_, nullptr);
    cause_ = std::move(other.cause_);
    properties_ = std::move(other.properties_);
  }
  return *this;
}

ClientError::~ClientError() { release_js_value(); }

void ClientError::release_js_value() {
  if (js_value_ == nullptr) return;
  uint32_t count = 0;
  if (napi_reference_unref(env_, js_value_, &count) == napi_ok && count == 0) {
    napi_delete_reference(env_, js_value_);
  }
  js_value_ = nullptr;
}

ClientError&& ClientError::with_cause(ClientError cause) && {
  cause_ = std::make_unique<ClientError>(std::move(cause));
  return std::move(*this);
}

ClientError&& ClientError::with_property(std::string name, std::variant<int64_t, std::string> value) && {
  properties_.push_back(Property{std::move(name), std::move(value)});
  return std::move(*this);
}

void ClientError::set_properties(napi_env env, napi_value error) const {
  for (const Property& property : properties_) {
    napi_value value = nullptr;
    if (const auto* number = std::get_if<int64_t>(&property.value)) {
      napi_create_int64(env, *number, &value);
    } else {
      const auto& text = std::get<std::string>(property.value);
      napi_create_string_utf8(env, text.data(), text.size(), &value);
    }
    if (value != nullptr) napi_set_named_property(env, error, property.name.c_str(), value);
  }
}

ClientError&& ClientError::with_suffix(const std::string& suffix) && {
  reason_ += suffix;
  return std::move(*this);
}

napi_value ClientError::to_js(napi_env env) {
  if (js_value_ != nullptr) {
    napi_value value = nullptr;
    napi_get_reference_value(env, js_value_, &value);
    // The value is already in a local handle here; releasing the reference first would leave
    // nothing to read it from.
    release_js_value();
    bool is_error = false;
    // A thrown plain object fails this test, and a new Error is built below from the status and
    // reason.
    if (value != nullptr && napi_is_error(env, value, &is_error) == napi_ok && is_error) {
      return value;
    }
  }
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value error = nullptr;
  napi_create_string_utf8(env, status_name(status_), NAPI_AUTO_LENGTH, &code);
  napi_create_string_utf8(env, reason_.data(), reason_.size(), &message);
  napi_create_error(env, code, message, &error);
  // Properties go on before the cause, so a property named `cause` is overwritten when cause_ is
  // set.
  if (error != nullptr) set_properties(env, error);
  if (cause_ && error != nullptr) {
    napi_value cause = cause_->to_js(env);
    if (cause != nullptr) napi_set_named_property(env, error, "cause", cause);
  }
  return error;
}

napi_value to_js_error(napi_env env, ClientError error) { return error.to_js(env); }

void throw_error(napi_env env, ClientError error) {
  // Here the JavaScript exception itself is the report, and a new Error would only hide it.
  if (error.status() == Status::PendingException && !error.has_js_value()) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) return;
  if (pending) {
    napi_value first = nullptr;
    if (napi_get_and_clear_last_exception(env, &first) != napi_ok) return;
    napi_throw(env, first);
    return;
  }
  napi_value value = error.to_js(env);
  if (value != nullptr) napi_throw(env, value);
}

}  // namespace ombrix
