// Results as values: either T or a ClientError, passed up with OMBRIX_TRY.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "bridge/client_error.h"

namespace ombrix {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(ClientError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  ClientError&& error() && { return std::get<1>(std::move(v_)); }
  const ClientError& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, ClientError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(ClientError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  void value() const {}
  ClientError&& error() && { return std::move(*error_); }
  const ClientError& error() const& { return *error_; }

 private:
  std::optional<ClientError> error_;
};

}  // namespace ombrix

#define OMBRIX_CONCAT_INNER(a, b) a##b
#define OMBRIX_CONCAT(a, b) OMBRIX_CONCAT_INNER(a, b)

// OMBRIX_TRY(auto name, expr): binds the value or returns the error.
#define OMBRIX_TRY(decl, expr) OMBRIX_TRY_IMPL(OMBRIX_CONCAT(result_, __LINE__), decl, expr)
#define OMBRIX_TRY_IMPL(tmp, decl, expr)        \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()

// OMBRIX_CHECK(expr): returns the error of a Result<void>.
#define OMBRIX_CHECK(expr) OMBRIX_CHECK_IMPL(OMBRIX_CONCAT(check_, __LINE__), expr)
#define OMBRIX_CHECK_IMPL(tmp, expr) \
  auto tmp = (expr);                 \
  if (!tmp.ok()) return std::move(tmp).error()

// OMBRIX_NAPI(call, message): a failed Node-API call becomes a ClientError with its status.
#define OMBRIX_NAPI(call, message)                                 \
  do {                                                             \
    napi_status ombrix_status_ = (call);                           \
    if (ombrix_status_ != napi_ok) {                               \
      return ::ombrix::ClientError(ombrix_status_, (message));     \
    }                                                              \
  } while (0)
