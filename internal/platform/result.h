// Result<T>: a value or an Error. The system's functions return it instead of
// throwing; `Status` (Result<void>) is an Error alone.
#pragma once

#include <cassert>
#include <optional>
#include <utility>

#include "internal/platform/errors.h"

namespace platform {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {     // NOLINT: implicit by design
    assert(err_ && "Result built from an empty error");
    if (!err_) err_ = Error::New("internal error: empty error in result");
  }

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return err_; }

  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  T value_or(T fallback) const& { return ok() ? *value_ : std::move(fallback); }

  // Marks a result whose value and error the caller drops on purpose.
  void Ignore() const noexcept {}

 private:
  std::optional<T> value_;
  Error err_;
};

using Status = Error;

}  // namespace platform

// Propagates the error of an expression yielding Error or Result<T>.
#define VARNEL_RETURN_IF_ERROR(expr)                                      \
  do {                                                                    \
    auto&& varnel_status_ = (expr);                                       \
    if (!::platform::internal_result::IsOk(varnel_status_))               \
      return ::platform::internal_result::ErrorOf(varnel_status_);        \
  } while (0)

#define VARNEL_CONCAT_INNER_(a, b) a##b
#define VARNEL_CONCAT_(a, b) VARNEL_CONCAT_INNER_(a, b)
// VARNEL_ASSIGN_OR_RETURN(auto x, Foo()): binds the value or returns the error.
#define VARNEL_ASSIGN_OR_RETURN(lhs, expr)                                 \
  auto VARNEL_CONCAT_(varnel_result_, __LINE__) = (expr);                  \
  if (!VARNEL_CONCAT_(varnel_result_, __LINE__).ok())                      \
    return VARNEL_CONCAT_(varnel_result_, __LINE__).error();               \
  lhs = std::move(VARNEL_CONCAT_(varnel_result_, __LINE__)).value()

namespace platform::internal_result {
inline bool IsOk(const Error& e) { return !e; }
template <class T>
bool IsOk(const Result<T>& r) {
  return r.ok();
}
inline const Error& ErrorOf(const Error& e) { return e; }
template <class T>
const Error& ErrorOf(const Result<T>& r) {
  return r.error();
}
}  // namespace platform::internal_result
