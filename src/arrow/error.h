// Errors as values for the Arrow layer, which knows nothing of Node-API.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace ombrix::arrow {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// A result without a value: ok, or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error.message)), failed_(true) {}

  bool ok() const { return !failed_; }
  Error error() const { return Error{error_}; }

 private:
  std::string error_;
  bool failed_ = false;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace ombrix::arrow

#define ARROW_CONCAT_INNER(a, b) a##b
#define ARROW_CONCAT(a, b) ARROW_CONCAT_INNER(a, b)

// ARROW_TRY(auto name, expr): binds the value of a Result or returns its error.
#define ARROW_TRY(decl, expr) ARROW_TRY_IMPL(ARROW_CONCAT(arrow_result_, __LINE__), decl, expr)
#define ARROW_TRY_IMPL(tmp, decl, expr)         \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()

// ARROW_CHECK(expr): returns the error of a Status.
#define ARROW_CHECK(expr)                                  \
  do {                                                     \
    auto arrow_status_ = (expr);                           \
    if (!arrow_status_.ok()) return arrow_status_.error(); \
  } while (0)
