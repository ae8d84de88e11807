// The one error record through which every failure reaches JavaScript.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace ombrix {

// Numbers are napi_status values; anything outside 1..22 reads as Unknown.
enum class Status : int {
  Ok = 0,
  InvalidArg = 1,
  ObjectExpected = 2,
  StringExpected = 3,
  NameExpected = 4,
  FunctionExpected = 5,
  NumberExpected = 6,
  BooleanExpected = 7,
  ArrayExpected = 8,
  GenericFailure = 9,
  PendingException = 10,
  Cancelled = 11,
  EscapeCalledTwice = 12,
  HandleScopeMismatch = 13,
  CallbackScopeMismatch = 14,
  QueueFull = 15,
  Closing = 16,
  BigintExpected = 17,
  DateExpected = 18,
  ArrayBufferExpected = 19,
  DetachableArraybufferExpected = 20,
  WouldDeadlock = 21,
  NoExternalBuffersAllowed = 22,
  Unknown = 1024,
};

Status status_from_napi(napi_status status);
const char* status_name(Status status);

class ClientError {
 public:
  ClientError(Status status, std::string reason);
  ClientError(napi_status status, std::string reason);
  // A caught JavaScript exception, passed through unchanged; JavaScript thread only.
  static ClientError from_js_value(napi_env env, napi_value value);

  ClientError(ClientError&& other) noexcept;
  ClientError& operator=(ClientError&& other) noexcept;
  ClientError(const ClientError&) = delete;
  ClientError& operator=(const ClientError&) = delete;
  ~ClientError();

  Status status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const ClientError* cause() const { return cause_.get(); }
  bool has_js_value() const { return js_value_ != nullptr; }

  ClientError&& with_cause(ClientError cause) &&;
  // A fact the caller can test beside code and message (a write's HTTP
  // `status`, a query's `grpcCode`), set as a property of the Error.
  ClientError&& with_property(std::string name, std::variant<int64_t, std::string> value) &&;
  // Appends text to the reason, as field suffixes do (" on WriteOptions.gzip").
  ClientError&& with_suffix(const std::string& suffix) &&;

  // Turns the record into a JavaScript value, consuming any held reference.
  napi_value to_js(napi_env env);

 private:
  void release_js_value();
  void set_properties(napi_env env, napi_value error) const;

  struct Property {
    std::string name;
    std::variant<int64_t, std::string> value;
  };

  Status status_;
  std::string reason_;
  napi_env env_ = nullptr;
  napi_ref js_value_ = nullptr;
  std::unique_ptr<ClientError> cause_;
  std::vector<Property> properties_;
};

napi_value to_js_error(napi_env env, ClientError error);
// Throws the record unless an exception is already pending, which then wins.
void throw_error(napi_env env, ClientError error);

}  // namespace ombrix
