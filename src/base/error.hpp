// The core's one error type. Errors are values: every fallible step returns Result<T>.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vemra {

struct WriterError {
  enum class Kind { Io, Validation };
  Kind kind;
  std::string message;

  static WriterError io(std::string m) { return {Kind::Io, std::move(m)}; }
  static WriterError validation(std::string m) { return {Kind::Validation, std::move(m)}; }

  // "IO error: {}" / "Validation error: {}"
  std::string display() const {
    return (kind == Kind::Io ? std::string("IO error: ") : std::string("Validation error: ")) + message;
  }
};

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function returning Result<T> can return a plain T, or a
  // WriterError such as WriterError::io(...), directly.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(WriterError e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // These accessors assume ok(). When the variant holds the error, std::get throws
  // std::bad_variant_access, and error() does the same on a success.
  T& value() & { return std::get<0>(v_); }
  // The rvalue overload moves the value out, as in std::move(result).value().
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const WriterError& error() const& { return std::get<1>(v_); }
  WriterError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, WriterError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // A default-constructed Result<void> is a success.
  Result() = default;
  Result(WriterError e) : err_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const WriterError& error() const& { return err_; }
  WriterError&& error() && { return std::move(err_); }

 private:
  // This placeholder stays while the result succeeds, so error() on a success returns an empty
  // Validation error rather than throwing.
  WriterError err_{WriterError::Kind::Validation, {}};
  bool failed_ = false;
};

}  // namespace vemra
