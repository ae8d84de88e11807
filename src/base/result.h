// Errors as values: a Result holds a T or an error E, and is passed up with
// OMBRIX_TRY and OMBRIX_RETURN_NOT_OK. Each layer names its own error type
// (ClientError in the bridge, arrow::Error in the Arrow layer, ParseError for
// URLs) and converts it where it crosses into another layer.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ombrix::base {

template <class T, class E>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, std::remove_cv_t<E>>, "a value and its error need two types");

 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  void value() const {}
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace ombrix::base

#define OMBRIX_CONCAT_INNER(a, b) a##b
#define OMBRIX_CONCAT(a, b) OMBRIX_CONCAT_INNER(a, b)

// OMBRIX_TRY(auto name, expr): binds the value of a Result or returns its error.
#define OMBRIX_TRY(decl, expr) OMBRIX_TRY_IMPL(OMBRIX_CONCAT(ombrix_result_, __LINE__), decl, expr)
#define OMBRIX_TRY_IMPL(tmp, decl, expr)        \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()

// OMBRIX_RETURN_NOT_OK(expr): returns the error of a Result, drops its value.
#define OMBRIX_RETURN_NOT_OK(expr)                                      \
  do {                                                                  \
    auto ombrix_status_ = (expr);                                       \
    if (!ombrix_status_.ok()) return std::move(ombrix_status_).error(); \
  } while (0)
